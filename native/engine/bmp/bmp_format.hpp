#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// Sizes and offsets of the BMP that holds an image of this size and layout. The wider
// layouts are written as their 8-bit counterparts.
struct BmpGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout written_layout = PixelLayout::rgb8;
    std::uint32_t bits_per_pixel = 0;
    std::uint32_t header_length = 0;
    std::uint32_t palette_entries = 0;
    std::uint32_t row_stride = 0;
    std::uint32_t data_size = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t file_size = 0;

    // Where row y, counted from the top of the image, starts in the file (rows are bottom-up).
    std::uint64_t row_offset(std::uint32_t y) const {
        return data_offset + std::uint64_t{height - 1 - y} * row_stride;
    }
};

// Fails with the format's own wording when a size does not fit its 32-bit fields.
Result<BmpGeometry> bmp_geometry(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// The 1-bit BMP (palette black, white) of the pixels the tracer would see as black or white
// in the full BMP of this size and layout: the tracer reads it many times faster and traces
// the same drawing. Fails as bmp_geometry does, for this file's sizes.
Result<BmpGeometry> bilevel_bmp_geometry(std::uint32_t width, std::uint32_t height,
                                         PixelLayout layout);

// Bytes of one pixel in the full BMP of the layout: 1 for grey, 3 for RGB, 4 for RGBA.
std::uint32_t bmp_bytes_per_pixel(PixelLayout layout);

// File header, information header and the palette, if any: everything before the pixels.
std::vector<std::uint8_t> bmp_header(const BmpGeometry& geometry);

// A whole 24-bit BMP of this size with every pixel black, for a picture filled in memory: its
// geometry tells where each row goes. Fails as bmp_geometry does.
struct BmpCanvas {
    BmpGeometry geometry;
    std::vector<std::uint8_t> bytes;
};
Result<BmpCanvas> rgb_bmp_canvas(std::uint32_t width, std::uint32_t height);

// One row of a bilevel BMP from one byte per pixel, 1 for white and 0 for black (out holds
// row_stride bytes). white must be writable up to width rounded up to 8.
void pack_bilevel_row(std::uint8_t* white, std::uint32_t width, std::uint8_t* out,
                      std::uint32_t row_stride);

// One image row as BMP bytes, padding included (out holds row_stride bytes). Samples wider
// than 8 bits are reduced, float colour (linear light) through the sRGB curve; colour is
// composited onto white by its alpha, because the tracer reads colour only and transparent
// pixels often store black.
template <class Sample>
void encode_bmp_row(std::span<const Sample> row, PixelLayout layout, std::uint8_t* out,
                    std::uint32_t row_stride);

extern template void encode_bmp_row<std::uint8_t>(std::span<const std::uint8_t>, PixelLayout,
                                                  std::uint8_t*, std::uint32_t);
extern template void encode_bmp_row<std::uint16_t>(std::span<const std::uint16_t>, PixelLayout,
                                                   std::uint8_t*, std::uint32_t);
extern template void encode_bmp_row<float>(std::span<const float>, PixelLayout, std::uint8_t*,
                                           std::uint32_t);

// Each pixel's red, green and blue levels summed as the tracer's bilevel rule reads them (see
// BilevelCut): 8-bit, composited onto white, a grey level counted three times, each colour level
// taken as 255 less itself first when inverted.
template <class Sample>
void ink_sum_row(std::span<const Sample> row, PixelLayout layout, bool invert, std::uint16_t* out);

extern template void ink_sum_row<std::uint8_t>(std::span<const std::uint8_t>, PixelLayout, bool,
                                               std::uint16_t*);
extern template void ink_sum_row<std::uint16_t>(std::span<const std::uint16_t>, PixelLayout, bool,
                                                std::uint16_t*);
extern template void ink_sum_row<float>(std::span<const float>, PixelLayout, bool, std::uint16_t*);

}  // namespace lumiplot
