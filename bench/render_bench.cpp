// Times the window's quick pictures of a conversion, for the benchmark.
//
//   lumiplot-render-bench SVG WIDTHxHEIGHT [RUNS] [OUT.pgm]
//       renders the drawing at that size RUNS times (default 5); prints the fastest and the
//       median time, and writes the last render as a PGM (0 white, 255 the fill) when asked.
//   lumiplot-render-bench --raster BMP WIDTHxHEIGHT [RUNS] [OUT.pgm]
//       the same for the area reduction of the tracer's 1-bit raster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/file_io.hpp"
#include "engine/render/reduce_raster.hpp"
#include "engine/render/render_drawing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool parse_size(const char* text, std::uint32_t& width, std::uint32_t& height) {
    unsigned w = 0, h = 0;
    if (std::sscanf(text, "%ux%u", &w, &h) != 2 || w == 0 || h == 0) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool write_pgm(const lumiplot::CoverageImage& image, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "P5\n%u %u\n255\n", image.width, image.height);
    const bool written =
        std::fwrite(image.coverage.data(), 1, image.coverage.size(), file) == image.coverage.size();
    return std::fclose(file) == 0 && written;
}

int usage() {
    std::fprintf(stderr,
                 "usage: lumiplot-render-bench [--raster] FILE WIDTHxHEIGHT [RUNS] [OUT.pgm]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int next = 1;
    const bool raster = argc > 1 && std::strcmp(argv[1], "--raster") == 0;
    next += raster ? 1 : 0;
    if (argc - next < 2) {
        return usage();
    }
    const char* input = argv[next];
    std::uint32_t width = 0, height = 0;
    if (!parse_size(argv[next + 1], width, height)) {
        return usage();
    }
    const int runs = argc - next > 2 ? std::max(1, std::atoi(argv[next + 2])) : 5;
    const char* output = argc - next > 3 ? argv[next + 3] : nullptr;

    const auto bytes = lumiplot::read_regular_file(input);
    if (!bytes) {
        std::fprintf(stderr, "lumiplot-render-bench: %s: %s\n", input, bytes.error().c_str());
        return 1;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::vector<double> times;
    lumiplot::Result<lumiplot::CoverageImage> image;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        image = raster ? lumiplot::reduce_bilevel_raster(*bytes, width, height)
                       : lumiplot::render_drawing(text, width, height);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!image) {
            std::fprintf(stderr, "lumiplot-render-bench: %s: %s\n", input, image.error().c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %ux%u: fastest %.1f ms, median %.1f ms over %d runs\n", input, width, height,
                times.front() * 1e3, times[times.size() / 2] * 1e3, runs);
    if (output != nullptr && !write_pgm(*image, output)) {
        std::fprintf(stderr, "lumiplot-render-bench: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
