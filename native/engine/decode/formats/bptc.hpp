#pragma once

// The two block formats of current textures, BC7 (8-bit RGBA) and BC6H (half-float RGB): one
// 16-byte block holds 4 x 4 pixels, given here row by row.

#include <array>
#include <cstdint>

namespace lumiplot {

using Bc7Pixels = std::array<std::array<std::uint8_t, 4>, 16>;
// Red, green and blue as the bits of half floats.
using Bc6hPixels = std::array<std::array<std::uint16_t, 3>, 16>;

// A block of the reserved mode decodes to transparent black.
Bc7Pixels decode_bc7_block(const std::uint8_t* block);

// Signed blocks may give negative values. A block of a reserved mode decodes to black.
Bc6hPixels decode_bc6h_block(const std::uint8_t* block, bool is_signed);

}  // namespace lumiplot
