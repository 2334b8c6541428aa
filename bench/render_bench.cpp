// Times the window's quick pictures of a conversion, for the benchmark.
//
//   lumiplot-render-bench SVG WIDTHxHEIGHT [RUNS] [OUT.pgm]
//       renders the drawing at that size RUNS times (default 5); prints the fastest and the
//       median time, and the median processor time of all threads (on a busy machine the
//       wall-clock time says more about the other processes), and writes the last render as a
//       PGM (0 white, 255 the fill) when asked. It first times drawing_facts once.
//   lumiplot-render-bench --raster BMP WIDTHxHEIGHT [RUNS] [OUT.pgm]
//       the same for the area reduction of the tracer's 1-bit raster.
#include <time.h>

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

double process_seconds() {
    timespec time{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    if (!raster) {
        const auto start = Clock::now();
        const auto facts = lumiplot::drawing_facts(text);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!facts) {
            std::fprintf(stderr, "lumiplot-render-bench: %s: %s\n", input, facts.error().c_str());
            return 1;
        }
        std::printf("%s: %.1f x %.1f px, facts read in %.1f ms\n", input, facts->width,
                    facts->height, seconds * 1e3);
    }
    std::vector<double> times;
    std::vector<double> processor_times;
    lumiplot::Result<lumiplot::CoverageImage> image;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const double processor_start = process_seconds();
        image = raster ? lumiplot::reduce_bilevel_raster(*bytes, width, height)
                       : lumiplot::render_drawing(text, width, height);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        processor_times.push_back(process_seconds() - processor_start);
        if (!image) {
            std::fprintf(stderr, "lumiplot-render-bench: %s: %s\n", input, image.error().c_str());
            return 1;
        }
    }
    std::printf("%s %ux%u: fastest %.1f ms, median %.1f ms, processor %.1f ms over %d runs\n",
                input, width, height, *std::min_element(times.begin(), times.end()) * 1e3,
                median(times) * 1e3, median(processor_times) * 1e3, runs);
    if (output != nullptr && !write_pgm(*image, output)) {
        std::fprintf(stderr, "lumiplot-render-bench: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
