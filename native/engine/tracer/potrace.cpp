/*
 * Turns a trace request into one blocking run of the potrace binary beside the executable.
 * Arguments, an optional filter that splits progress from messages, and the heap's environment are
 * put together first, then handed to run_to_completion. A failed result means potrace could not be
 * found or started; one that ran and failed comes back as a success holding its output, so callers
 * must look at the exit code.
 */
#include "engine/tracer/potrace.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "engine/tracer/executable_directory.hpp"
#include "engine/tracer/fast_heap.hpp"
#include "engine/tracer/potrace_progress.hpp"

namespace lumiplot {

namespace {

// The shortest text that reads back as the same number: 0.8 stays "0.8", as potrace is told
// by default.
std::string shortest_text(double value) {
    // The longest shortest form of a double has 24 characters (-2.2250738585072014e-308), so 32
    // suffice; to_chars also ignores the locale, so the decimal point is never a comma.
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), error == std::errc{} ? end : text.data());
}

}  // namespace

Result<ChildOutput> run_potrace(const std::string& raster_path, const std::string& svg_path,
                                std::stop_token stop, std::optional<std::uint64_t> memory_ceiling,
                                std::function<void(double)> progress, TracerHeap heap,
                                const TraceOptions& options) {
    const auto directory = executable_directory();
    if (!directory) {
        return failure("Failed to find potrace sidecar: " + directory.error());
    }
    const std::string program = *directory + "/potrace";
    std::vector<std::string> arguments{
        raster_path,
        "-s",
        "-o",
        svg_path,
        "--turdsize",
        std::to_string(effective_turdsize(options)),
        "--alphamax",
        shortest_text(options.alphamax),
        "--opttolerance",
        shortest_text(options.opttolerance),
        "--flat",
    };
    ErrorStreamFilter without_bar;
    if (progress) {
        // Changes nothing in the drawing; the bar goes to standard error as potrace works.
        arguments.insert(arguments.end(), {"--progress", "--tty", "dumb"});
        // Copies of a std::function copy its captures; the shared pointer keeps them all on one
        // reader, whose place in the bar must carry over from piece to piece.
        without_bar = [reader = std::make_shared<PotraceProgressReader>(std::move(progress))](
                          std::string_view piece) { return reader->take(piece); };
    }
    const std::vector<std::string> environment =
        heap == TracerHeap::fast ? fast_heap_environment() : std::vector<std::string>{};
    auto output = run_to_completion(program, arguments, std::move(stop), memory_ceiling,
                                    without_bar, environment);
    if (!output) {
        return failure("Failed to run potrace: " + output.error());
    }
    return output;
}

// An absent exit code also compares unequal to 0, so a run ended by a signal counts too if the
// text is there.
bool potrace_ran_out_of_memory(const ChildOutput& output) {
    return output.exit_code != 0 &&
           output.standard_error.find(": Cannot allocate memory") != std::string::npos;
}

}  // namespace lumiplot
