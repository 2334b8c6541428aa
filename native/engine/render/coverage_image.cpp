/*
 * Builds a BMP file in one zero-filled buffer, writing the header fields at their fixed offsets
 * and then the pixel rows from the bottom up. coverage_bmp hands an image with per-pixel colours
 * to colour_bmp, which stores them directly in 24 bits. Otherwise it stores the coverage bytes
 * unchanged as palette indices and lets the palette turn them into colours. Fields that are not
 * written, such as the compression, stay zero.
 */
#include "engine/render/coverage_image.hpp"

#include <cstddef>

namespace lumiplot {

namespace {

// Low byte first, as BMP stores its numbers: 0x1234 becomes 0x34, 0x12. The vector must already
// reach past at + 1, since nothing grows it here.
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    put_u16(out, at, value & 0xffff);
    put_u16(out, at + 2, value >> 16);
}

// Blends from white at level 0 to full at level 255; adding 127 rounds to the nearest. With full 0
// and level 128 it gives (255 * 127 + 127) / 255 = 127.
std::uint8_t mix(std::uint8_t full, unsigned level) {
    return std::uint8_t((255 * (255 - level) + full * level + 127) / 255);
}

std::vector<std::uint8_t> colour_bmp(const CoverageImage& image) {
    constexpr std::uint32_t headers = 14 + 40;
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of 16.
    // The padding keeps the zeros of the buffer.
    const std::uint32_t stride = (image.width * 3 + 3) / 4 * 4;
    const std::size_t data_size = std::size_t{stride} * image.height;
    std::vector<std::uint8_t> out(headers + data_size, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, std::uint32_t(out.size()));
    put_u32(out, 10, headers);
    put_u32(out, 14, 40);
    put_u32(out, 18, image.width);
    put_u32(out, 22, image.height);
    put_u16(out, 26, 1);
    put_u16(out, 28, 24);
    put_u32(out, 34, std::uint32_t(data_size));
    put_u32(out, 38, 2835);  // 72 dots per inch
    put_u32(out, 42, 2835);
    std::uint8_t* pixels = out.data() + headers;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.colour.data() + std::size_t{y} * image.width * 3;
        // The image's top row goes last in the file, because a positive height in the header means
        // rows stored bottom-up.
        std::uint8_t* into = pixels + std::size_t{image.height - 1 - y} * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            into[3 * x] = row[3 * x + 2];
            into[3 * x + 1] = row[3 * x + 1];
            into[3 * x + 2] = row[3 * x];
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> coverage_bmp(const CoverageImage& image) {
    if (!image.colour.empty()) {
        return colour_bmp(image);
    }
    const FillColour fill = image.fill;
    constexpr std::uint32_t headers = 14 + 40;
    constexpr std::uint32_t palette = 256 * 4;
    // One byte per pixel here, padded to four: a width of 5 gives a stride of 8.
    const std::uint32_t stride = (image.width + 3) / 4 * 4;
    const std::size_t data_size = std::size_t{stride} * image.height;
    std::vector<std::uint8_t> out(headers + palette + data_size, 0);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, std::uint32_t(out.size()));
    put_u32(out, 10, headers + palette);
    put_u32(out, 14, 40);
    put_u32(out, 18, image.width);
    put_u32(out, 22, image.height);
    put_u16(out, 26, 1);
    put_u16(out, 28, 8);
    put_u32(out, 34, std::uint32_t(data_size));
    put_u32(out, 38, 2835);  // 72 dots per inch
    put_u32(out, 42, 2835);
    put_u32(out, 46, 256);
    for (unsigned level = 0; level < 256; ++level) {
        // Palette entries are blue, green, red and a reserved byte, which stays zero.
        std::uint8_t* entry = out.data() + headers + 4 * level;
        entry[0] = mix(fill.blue, level);
        entry[1] = mix(fill.green, level);
        entry[2] = mix(fill.red, level);
    }
    std::uint8_t* pixels = out.data() + headers + palette;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.coverage.data() + std::size_t{y} * image.width;
        std::uint8_t* into = pixels + std::size_t{image.height - 1 - y} * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            into[x] = row[x];
        }
    }
    return out;
}

}  // namespace lumiplot
