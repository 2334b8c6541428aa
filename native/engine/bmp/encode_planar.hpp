#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/image/image.hpp"

namespace lumiplot {

// The vector counterpart of encode_bmp_row for filtered rows kept as one float plane per
// channel: each value is brought into the layout's range as the reference enlargement does,
// reduced to 8 bits (float colour through the sRGB curve), composited onto white by its alpha and
// stored in BMP order (BGR, grey alpha dropped), giving the same bytes. Writes no padding. The
// planes must be readable, and out writable, up to width rounded up to 16 pixels.
void encode_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                       std::uint8_t* out);

// Whether the tracer sees each pixel of such a row as white: one byte per pixel, 1 for white and
// 0 for black, decided on the very levels encode_planar_row would store. The same reach past
// width as there.
void threshold_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                          std::uint8_t* white);

}  // namespace lumiplot
