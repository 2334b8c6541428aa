// Runs only the raster preparation of a conversion, for the benchmark in bench/run.
//
//   lumiplot-prepare-bench [--bilevel] IMAGE [OUT.bmp]
//       decodes IMAGE and writes its enlargement as the full BMP (8 bits per channel, what
//       the other resamplers write), or with --bilevel as the 1-bit BMP a conversion hands
//       the tracer; to OUT.bmp, or to a file in TMPDIR that is removed again.
//   lumiplot-prepare-bench [--bilevel] --breakdown RUNS IMAGE OUT.bmp
//       where the time goes: reading and decoding, then each step of the enlargement, as
//       medians over RUNS runs.
//   lumiplot-prepare-bench --verify IMAGE PREFIX
//       whether the fast path writes the very bytes of the reference enlargement and writer
//       (files PREFIX-fast.bmp and PREFIX-reference.bmp, removed afterwards).
//   lumiplot-prepare-bench --fast-heap
//       the variables a conversion sets in potrace's environment for its fast heap on this
//       machine, one a line; none where potrace keeps the system's heap.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bmp/write_bmp.hpp"
#include "engine/common/file_io.hpp"
#include "engine/conversion/temporary_directory.hpp"
#include "engine/conversion/workspace.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/resample/enlarge.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"
#include "engine/tracer/fast_heap.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Takes its own copy, so sorting leaves the caller's samples in run order. The list must not be
// empty: with no values the even branch would index before the start. For 4, 1, 3, 2 the middle
// index is 2 and the result is (2 + 3) / 2 = 2.5; for 3, 1, 2 it is the element at index 1, which
// is 2.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

lumiplot::RasterKind raster_kind = lumiplot::RasterKind::full;

int prepare(const std::string& image, const char* output) {
    const auto decoded = lumiplot::read_image(image);
    if (!decoded) {
        std::fprintf(stderr, "lumiplot-prepare-bench: %s: %s\n", image.c_str(),
                     decoded.error().c_str());
        return 1;
    }
    const auto workspace = lumiplot::lease_workspace();
    if (!workspace) {
        std::fprintf(stderr, "lumiplot-prepare-bench: %s\n", workspace.error().c_str());
        return 1;
    }
    const std::string path = output != nullptr
                                 ? std::string(output)
                                 : lumiplot::join_path(workspace->directory(), "raster.bmp");
    const auto written = lumiplot::enlarge_to_bmp(*decoded, path, raster_kind);
    if (output == nullptr) {
        ::unlink(path.c_str());
    }
    if (!written) {
        std::fprintf(stderr, "lumiplot-prepare-bench: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

// CPU time of the calling thread alone; work handed to other threads is not counted. Only the
// difference of two readings taken on the same thread means anything.
double thread_seconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// One row of the breakdown table: a label, whose leading spaces mark a part of the enlargement,
// and one sample per run, in seconds until printing turns them into milliseconds.
struct Step {
    const char* name;
    std::vector<double> seconds;
};

int breakdown(int runs, const std::string& image, const std::string& output) {
    Step decode{"read and decode (wall)", {}};
    Step decode_cpu{"read and decode (CPU)", {}};
    Step enlarge{"enlarge and write (wall)", {}};
    Step convert{"  source rows to floats", {}};
    Step vertical{"  vertical pass", {}};
    Step horizontal{"  horizontal pass", {}};
    Step encode{"  clamp, round, BGR", {}};
    Step write{"  write", {}};
    unsigned threads = 0;
    for (int run = 0; run < runs; ++run) {
        // A conversion writes a new file; replacing a large one would be timed as writing.
        ::unlink(output.c_str());
        const Clock::time_point start = Clock::now();
        const double start_cpu = thread_seconds();
        const auto decoded = lumiplot::read_image(image);
        const double decoded_cpu = thread_seconds();
        const Clock::time_point decoded_at = Clock::now();
        if (!decoded) {
            std::fprintf(stderr, "lumiplot-prepare-bench: %s: %s\n", image.c_str(),
                         decoded.error().c_str());
            return 1;
        }
        lumiplot::EnlargeTimings timings;
        if (const auto written = lumiplot::enlarge_to_bmp(*decoded, output, raster_kind, &timings);
            !written) {
            std::fprintf(stderr, "lumiplot-prepare-bench: %s\n", written.error().c_str());
            return 1;
        }
        decode.seconds.push_back(seconds_between(start, decoded_at));
        decode_cpu.seconds.push_back(decoded_cpu - start_cpu);
        enlarge.seconds.push_back(seconds_between(decoded_at, Clock::now()));
        convert.seconds.push_back(timings.convert_seconds);
        vertical.seconds.push_back(timings.vertical_seconds);
        horizontal.seconds.push_back(timings.horizontal_seconds);
        encode.seconds.push_back(timings.encode_seconds);
        write.seconds.push_back(timings.write_seconds);
        threads = timings.threads;
    }
    std::printf(
        "Where the time goes (median of %d runs; the indented steps of the enlargement "
        "are CPU time summed over its %u threads):\n",
        runs, threads);
    for (const Step* step :
         {&decode, &decode_cpu, &enlarge, &convert, &vertical, &horizontal, &encode, &write}) {
        std::printf("  %-28s %8.1f ms\n", step->name, median(step->seconds) * 1000);
    }
    return 0;
}

// Status 0 means that the comparison took place; whether the files agree is told by the printed
// text alone.
int verify(const std::string& image, const std::string& prefix) {
    const auto decoded = lumiplot::read_image(image);
    if (!decoded) {
        std::fprintf(stderr, "lumiplot-prepare-bench: %s: %s\n", image.c_str(),
                     decoded.error().c_str());
        return 1;
    }
    const std::string fast = prefix + "-fast.bmp";
    const std::string reference = prefix + "-reference.bmp";
    const auto fast_written = lumiplot::enlarge_to_bmp(*decoded, fast);
    auto reference_written = lumiplot::enlarge_reference(*decoded);
    if (!fast_written || !reference_written ||
        !lumiplot::write_bmp(*reference_written, reference)) {
        std::fprintf(stderr, "lumiplot-prepare-bench: %s: cannot write both BMPs\n", image.c_str());
        return 1;
    }
    // Drops the enlarged reference image before both files are loaded whole, which keeps the peak
    // memory down.
    reference_written = {};
    // Both files are read into memory before they are unlinked, so the comparison no longer needs
    // them and they are removed even when reading one back fails.
    const auto fast_bytes = lumiplot::read_regular_file(fast);
    const auto reference_bytes = lumiplot::read_regular_file(reference);
    ::unlink(fast.c_str());
    ::unlink(reference.c_str());
    if (!fast_bytes || !reference_bytes) {
        std::fprintf(stderr, "lumiplot-prepare-bench: cannot read the BMPs back\n");
        return 1;
    }
    if (*fast_bytes == *reference_bytes) {
        std::printf("identical\n");
    } else {
        // The form with both ends stops at the shorter file. If one file has 10 bytes and the
        // other the same 10 plus 2 more, the reported offset, counted from zero, is 10.
        const auto difference = std::mismatch(fast_bytes->begin(), fast_bytes->end(),
                                              reference_bytes->begin(), reference_bytes->end());
        std::printf("DIFFERENT from byte %zu\n",
                    static_cast<std::size_t>(difference.first - fast_bytes->begin()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--bilevel") {
        raster_kind = lumiplot::RasterKind::bilevel;
        --argc;
        ++argv;
    }
    if (argc == 5 && std::string(argv[1]) == "--breakdown") {
        return breakdown(std::max(1, std::atoi(argv[2])), argv[3], argv[4]);
    }
    if (argc == 4 && std::string(argv[1]) == "--verify") {
        return verify(argv[2], argv[3]);
    }
    if (argc == 2 && std::string(argv[1]) == "--fast-heap") {
        for (const std::string& variable : lumiplot::fast_heap_environment()) {
            std::printf("%s\n", variable.c_str());
        }
        return 0;
    }
    if (argc == 2 || argc == 3) {
        return prepare(argv[1], argc == 3 ? argv[2] : nullptr);
    }
    std::fprintf(stderr,
                 "usage: lumiplot-prepare-bench [--bilevel] IMAGE [OUT.bmp]\n"
                 "       lumiplot-prepare-bench [--bilevel] --breakdown RUNS IMAGE OUT.bmp\n"
                 "       lumiplot-prepare-bench --verify IMAGE PREFIX\n"
                 "       lumiplot-prepare-bench --fast-heap\n");
    return 2;
}
