#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/conversion/trace_options.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// The vector counterpart of encode_bmp_row for filtered rows kept as one float plane per
// channel: each value is brought into the layout's range as the reference enlargement does,
// reduced to 8 bits (float colour through the sRGB curve), composited onto white by its alpha and
// stored in BMP order (BGR, grey alpha dropped), giving the same bytes. Writes no padding. The
// planes must be readable, and out writable, up to width rounded up to 16 pixels.
void encode_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                       std::uint8_t* out);

// The most that red, green and blue (each 0 to 255, composited on white; a grey level counted
// three times) may sum to and still be ink, for a threshold on the tracer's scale from 0 to 1:
// the tracer's own rule, white where the sum exceeds three times the threshold of 255.
constexpr int ink_sum_limit(double threshold) {
    return static_cast<int>(3 * 255 * threshold);
}

// How one row's pixels are decided black or white.
struct BilevelCut {
    int ink_up_to = ink_sum_limit(default_threshold);
    // Each colour level is taken as 255 less itself before it is composited on white: the light
    // parts are ink, and transparent ones stay white.
    bool invert = false;
    // Where set, each pixel's own limit in place of ink_up_to, readable as the planes are.
    const std::int32_t* local_ink_up_to = nullptr;
};

// Whether the tracer sees each pixel of such a row as white: one byte per pixel, 1 for white and
// 0 for black, decided on the very levels encode_planar_row would store. The same reach past
// width as there.
void threshold_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                          std::uint8_t* white, const BilevelCut& cut = {});

}  // namespace lumiplot
