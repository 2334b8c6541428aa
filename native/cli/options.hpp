#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion/trace_options.hpp"

namespace lumiplot::cli {

struct Options {
    bool show_help = false;
    bool show_version = false;
    std::optional<std::string> output_directory;
    unsigned jobs = 0;  // 0: one per processor core
    // The most memory the tracers of the run may take together; unset: what the system has
    // available, less a reserve.
    std::optional<std::uint64_t> memory_limit;
    TraceOptions trace;
    std::vector<std::string> images;
};

// Why the command line cannot be run. A refused tracing option's value is said in one line,
// which names all that is wrong; the other errors are followed by the usage.
struct UsageError {
    std::string message;
    bool with_usage = true;
};

std::expected<Options, UsageError> parse_options(int argc, char** argv);

extern const char* const usage_text;

}  // namespace lumiplot::cli
