#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/tracer/child_process.hpp"

namespace lumiplot {

// Instead of potrace's own words, which name the private raster file and not the picture's
// problem.
std::string too_detailed(const std::optional<std::uint64_t>& ceiling);

// What potrace said; when it said nothing, what ended it (the system kills it when memory
// runs out).
std::string tracer_failure(const ChildOutput& output);

}  // namespace lumiplot
