#pragma once

#include <cstdint>

#include "engine/image/image.hpp"

namespace lumiplot {

// Row y of the image as 8-bit RGBA (straight alpha), four bytes a pixel into out: grey is
// repeated, wider samples reduced, float colour (linear light) through the sRGB curve.
void rgba8_row(const Image& image, std::uint32_t y, std::uint8_t* out);

}  // namespace lumiplot
