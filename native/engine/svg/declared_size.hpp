#pragma once

#include <cstdint>
#include <string>

#include "engine/common/result.hpp"

namespace lumiplot {

// Makes the drawing's root element declare width by height CSS pixels in place of the size the
// tracer gave it; its view box, and so every path, stays as it is. Fails when the root element
// declares no width and height.
Status declare_size(std::string& svg, std::uint32_t width, std::uint32_t height);

}  // namespace lumiplot
