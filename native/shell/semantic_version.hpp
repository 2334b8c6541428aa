#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"

namespace lumiplot::shell {

// MAJOR.MINOR.PATCH with the optional pre-release and build parts of semantic versioning.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    std::string to_string() const;
    bool operator==(const SemanticVersion&) const = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace lumiplot::shell
