#pragma once

#include "engine/decode/decoder.hpp"

namespace lumiplot {

// The bitmap of an icon entry: a BMP information header without the file header, its height
// doubled to cover the 1-bit AND mask after the colour pixels. Always yields RGBA 8: the alpha
// byte of 32-bit entries, the AND mask for the others.
Result<Image> decode_icon_bitmap(std::span<const std::uint8_t> entry, const DecodeLimits& limits);

}  // namespace lumiplot
