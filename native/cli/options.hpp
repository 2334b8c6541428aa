#pragma once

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
    std::vector<std::string> images;
};

// Parses the command line; failure texts are usage errors.
Result<Options> parse_options(int argc, char** argv);

extern const char* const usage_text;

}  // namespace lumiplot::cli
