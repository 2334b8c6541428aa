/*
 * Works out where the parts of a BMP lie and produces its bytes: headers, palette and pixel rows.
 * A caller first gets a BmpGeometry, which fixes every size and offset, then gives it to
 * bmp_header and places rows of row_stride bytes where row_offset says. Full rows come from
 * encode_bmp_row. For black and white, ink_sum_row gives sums for the caller to compare with a
 * limit, and pack_bilevel_row packs the resulting flags. Both sample-reading functions go through
 * the same reduction and compositing helpers, so an uninverted ink sum agrees with the levels
 * encode_bmp_row stores.
 */
#include "engine/bmp/bmp_format.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/bmp/srgb_levels.hpp"

namespace lumiplot {

namespace {

constexpr std::uint32_t info_header_length = 40;
constexpr std::uint32_t v4_header_length = 108;
constexpr std::uint32_t file_header_length = 14;
constexpr std::uint32_t srgb_colour_space = 0x73524742;

const char* const size_error = "The Image's dimensions are either too small or too large";

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Lowest byte first whatever the host's own order, as BMP requires: 0x01020304 goes out as 04 03
// 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint8_t to_eight_bits(std::uint8_t value) {
    return value;
}

// Rounds to nearest in integers: 128 gives 65407 / 65535 = 0, 129 gives 65662 / 65535 = 1. The
// largest numerator, 16744192, fits easily in 32 bits.
std::uint8_t to_eight_bits(std::uint16_t value) {
    return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

std::uint8_t to_eight_bits(float value) {
    // Written as a negated comparison so that NaN, for which value > 0 is false, also ends as 0
    // and does not reach the cast.
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 1.0f ? 255 : static_cast<std::uint8_t>(std::round(value * 255.0f));
}

// Colour levels: float samples are linear light, encoded with the sRGB curve; alpha is not.
template <class Sample>
std::uint8_t colour_to_eight_bits(Sample value) {
    if constexpr (std::is_same_v<Sample, float>) {
        return srgb_level(value);
    } else {
        return to_eight_bits(value);
    }
}

// Colour over a white background, both 8-bit, rounded to nearest.
std::uint8_t over_white(std::uint8_t colour, std::uint8_t alpha) {
    // Adding 127 before dividing by 255 rounds to nearest: black at alpha 128 gives 32512 / 255 =
    // 127. At alpha 0 the result is 255 whatever the stored colour, and at alpha 255 the colour
    // comes back unchanged.
    return static_cast<std::uint8_t>(
        (std::uint32_t{colour} * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Fills in the sizes that follow from the width, height, pixel size, header and palette.
Result<BmpGeometry> with_sizes(BmpGeometry geometry) {
    const std::uint64_t row_bits = std::uint64_t{geometry.width} * geometry.bits_per_pixel;
    const std::uint64_t row_bytes = (row_bits + 7) / 8;
    // BMP rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and a
    // stride of 16; 10 pixels of 1 bit take 2 bytes and a stride of 4.
    const std::uint64_t row_stride = (row_bytes + 3) / 4 * 4;
    const std::uint64_t data_size = row_stride * geometry.height;
    // The stride has to be tested along with the product: once both stride and height fit 32 bits,
    // their 64-bit product cannot have wrapped, so the test of data_size can be relied on.
    if (row_bytes > UINT32_MAX || row_stride > UINT32_MAX || data_size > UINT32_MAX) {
        return failure(size_error);
    }
    geometry.row_stride = static_cast<std::uint32_t>(row_stride);
    geometry.data_size = static_cast<std::uint32_t>(data_size);
    // A palette entry is four bytes. The pixels thus start at 54 for RGB, 122 for RGBA, 1078 for
    // 8-bit grey and 62 for bilevel.
    geometry.data_offset =
        file_header_length + geometry.header_length + 4 * geometry.palette_entries;
    const std::uint64_t file_size = std::uint64_t{geometry.data_offset} + data_size;
    if (file_size > UINT32_MAX) {
        return failure("calculated BMP header size larger than 2^32");
    }
    geometry.file_size = static_cast<std::uint32_t>(file_size);
    return geometry;
}

}  // namespace

std::uint32_t bmp_bytes_per_pixel(PixelLayout layout) {
    switch (channel_count(layout)) {
        case 1:
        case 2:
            return 1;
        case 3:
            return 3;
        default:
            return 4;
    }
}

Result<BmpGeometry> bmp_geometry(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    BmpGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.written_layout = eight_bit_layout(layout);
    geometry.bits_per_pixel = bmp_bytes_per_pixel(layout) * 8;
    const bool grey = channel_count(layout) <= 2;
    // The longer header is needed for RGBA because it has room for the channel masks, among them
    // the one that declares alpha.
    geometry.header_length =
        geometry.written_layout == PixelLayout::rgba8 ? v4_header_length : info_header_length;
    geometry.palette_entries = grey ? 256 : 0;
    return with_sizes(geometry);
}

Result<BmpGeometry> bilevel_bmp_geometry(std::uint32_t width, std::uint32_t height,
                                         PixelLayout layout) {
    BmpGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.written_layout = eight_bit_layout(layout);
    geometry.bits_per_pixel = 1;
    geometry.header_length = info_header_length;
    geometry.palette_entries = 2;
    return with_sizes(geometry);
}

std::vector<std::uint8_t> bmp_header(const BmpGeometry& geometry) {
    std::vector<std::uint8_t> out;
    out.reserve(geometry.data_offset);
    out.push_back('B');
    out.push_back('M');
    put_u32(out, geometry.file_size);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, geometry.data_offset);

    // The header length alone tells the two forms apart, so it must stay one of the two constants
    // that the geometry functions set.
    const bool bit_fields = geometry.header_length == v4_header_length;
    put_u32(out, geometry.header_length);
    put_u32(out, geometry.width);
    // A positive height means bottom-up rows, which is the order row_offset counts on.
    put_u32(out, geometry.height);
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint16_t>(geometry.bits_per_pixel));
    // 3 announces channel masks, 0 plain uncompressed pixels.
    put_u32(out, bit_fields ? 3 : 0);
    put_u32(out, geometry.data_size);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, geometry.palette_entries);
    put_u32(out, 0);
    if (bit_fields) {
        // Red, green, blue and alpha masks over a little-endian 32-bit pixel. They match the byte
        // order blue, green, red, alpha that encode_bmp_row stores; change one and the other must
        // follow.
        put_u32(out, 0x00FF0000);
        put_u32(out, 0x0000FF00);
        put_u32(out, 0x000000FF);
        put_u32(out, 0xFF000000);
        put_u32(out, srgb_colour_space);
        // Zeroed colour endpoints (36 bytes) and gamma (12 bytes). With the five fields above they
        // add the 68 bytes between the 40-byte and 108-byte headers.
        out.resize(out.size() + 36 + 12, 0);
    }
    // Greys from black to white: every level for 8 bits, black and white for 1 bit.
    for (std::uint32_t entry = 0; entry < geometry.palette_entries; ++entry) {
        // With 256 entries the level equals the index; with 2 it is 0 and then 255, so a set bit
        // means white. Without a palette the loop does not run and the divisor is not evaluated.
        const auto grey = static_cast<std::uint8_t>(entry * 255 / (geometry.palette_entries - 1));
        out.insert(out.end(), {grey, grey, grey, 0});
    }
    return out;
}

Result<BmpCanvas> rgb_bmp_canvas(std::uint32_t width, std::uint32_t height) {
    BmpCanvas canvas{LUMIPLOT_TRY(bmp_geometry(width, height, PixelLayout::rgb8)), {}};
    canvas.bytes = bmp_header(canvas.geometry);
    // Grows the header to the whole file; the zeros serve both as black pixels and as row padding.
    canvas.bytes.resize(canvas.geometry.file_size, 0);
    return canvas;
}

void pack_bilevel_row(std::uint8_t* white, std::uint32_t width, std::uint8_t* out,
                      std::uint32_t row_stride) {
    // The last byte's bits past the width are white, so that nothing the tracer might read
    // of them adds black.
    std::memset(white + width, 1, (8 - width % 8) % 8);
    const std::uint32_t bytes = (width + 7) / 8;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        std::uint64_t eight;
        std::memcpy(&eight, white + std::size_t{i} * 8, sizeof eight);
        // Gathers the low bit of each of the eight bytes, first pixel highest, as BMP orders
        // them: the products never overlap, so nothing carries.
        static_assert(std::endian::native == std::endian::little);
        // Byte k has its bit at 8k, and the multiplier's bit at 63 - 9k moves it to 63 - k, within
        // the top byte that the shift keeps. Flags 1,0,0,0,0,0,0,1 become 0x81. The flags must be
        // exactly 0 or 1, since other bits would spill into the result.
        out[i] = static_cast<std::uint8_t>((eight * 0x8040201008040201u) >> 56);
    }
    std::memset(out + bytes, 0, row_stride - bytes);
}

template <class Sample>
void encode_bmp_row(std::span<const Sample> row, PixelLayout layout, std::uint8_t* out,
                    std::uint32_t row_stride) {
    const int channels = channel_count(layout);
    const std::size_t width = row.size() / channels;
    std::uint8_t* cursor = out;
    for (std::size_t x = 0; x < width; ++x) {
        const Sample* pixel = row.data() + x * channels;
        switch (channels) {
            case 1:
                *cursor++ = colour_to_eight_bits(pixel[0]);
                break;
            case 2:
                *cursor++ = over_white(colour_to_eight_bits(pixel[0]), to_eight_bits(pixel[1]));
                break;
            case 3:
                *cursor++ = colour_to_eight_bits(pixel[2]);
                *cursor++ = colour_to_eight_bits(pixel[1]);
                *cursor++ = colour_to_eight_bits(pixel[0]);
                break;
            default: {
                // Alpha is reduced without the sRGB curve, being a coverage and not a light level.
                // It is stored too, though the colours beside it are already composited.
                const std::uint8_t alpha = to_eight_bits(pixel[3]);
                *cursor++ = over_white(colour_to_eight_bits(pixel[2]), alpha);
                *cursor++ = over_white(colour_to_eight_bits(pixel[1]), alpha);
                *cursor++ = over_white(colour_to_eight_bits(pixel[0]), alpha);
                *cursor++ = alpha;
                break;
            }
        }
    }
    // Zeroes what is left of the stride, so row_stride must be at least the pixel bytes just
    // written.
    std::memset(cursor, 0, static_cast<std::size_t>(out + row_stride - cursor));
}

// The template's body is visible only here, so another sample type needs its own instantiation
// here and a matching extern declaration in the header.
template void encode_bmp_row<std::uint8_t>(std::span<const std::uint8_t>, PixelLayout,
                                           std::uint8_t*, std::uint32_t);
template void encode_bmp_row<std::uint16_t>(std::span<const std::uint16_t>, PixelLayout,
                                            std::uint8_t*, std::uint32_t);
template void encode_bmp_row<float>(std::span<const float>, PixelLayout, std::uint8_t*,
                                    std::uint32_t);

template <class Sample>
void ink_sum_row(std::span<const Sample> row, PixelLayout layout, bool invert, std::uint16_t* out) {
    const int channels = channel_count(layout);
    const int colours = channels <= 2 ? 1 : 3;
    const bool alpha = has_alpha(layout);
    const std::size_t width = row.size() / channels;
    for (std::size_t x = 0; x < width; ++x) {
        const Sample* pixel = row.data() + x * channels;
        const std::uint8_t opacity = alpha ? to_eight_bits(pixel[channels - 1]) : 255;
        unsigned sum = 0;
        for (int c = 0; c < colours; ++c) {
            std::uint8_t level = colour_to_eight_bits(pixel[c]);
            // Inverting before compositing keeps transparent pixels white: at alpha 0 over_white
            // gives 255 either way. Done afterwards, it would turn them to ink.
            if (invert) {
                level = static_cast<std::uint8_t>(255 - level);
            }
            sum += alpha ? over_white(level, opacity) : level;
        }
        // Tripling puts grey on the same 0 to 765 scale as three colours, so one limit serves
        // both; 765 fits the 16-bit output.
        out[x] = static_cast<std::uint16_t>(colours == 1 ? sum * 3 : sum);
    }
}

template void ink_sum_row<std::uint8_t>(std::span<const std::uint8_t>, PixelLayout, bool,
                                        std::uint16_t*);
template void ink_sum_row<std::uint16_t>(std::span<const std::uint16_t>, PixelLayout, bool,
                                         std::uint16_t*);
template void ink_sum_row<float>(std::span<const float>, PixelLayout, bool, std::uint16_t*);

}  // namespace lumiplot
