#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/result.hpp"

namespace lumiplot::cli {

struct Options {
    bool show_help = false;
    bool show_version = false;
    std::optional<std::string> output_directory;
    unsigned jobs = 0;  // 0: one per processor core
    // The most memory the tracers of the run may take together; unset: what the system has
    // available, less a reserve.
    std::optional<std::uint64_t> memory_limit;
    std::vector<std::string> images;
};

// Parses the command line; failure texts are usage errors.
Result<Options> parse_options(int argc, char** argv);

extern const char* const usage_text;

}  // namespace lumiplot::cli
