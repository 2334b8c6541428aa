// Farbfeld by hand: a 16-byte header and raw big-endian 16-bit RGBA, too small for a library.
#include <algorithm>
#include <string_view>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

constexpr std::string_view signature = "farbfeld";
constexpr std::size_t header_size = 16;
constexpr std::size_t pixel_size = 8;

std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid Farbfeld image: " + std::string(fault));
}

}  // namespace

Result<Image> decode_farbfeld(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    // Must come first: the signature comparison and the two size fields read the first 16 bytes
    // without further checks.
    if (file.size() < header_size) {
        return invalid("unexpected end of file in the header");
    }
    if (!std::equal(signature.begin(), signature.end(), file.begin())) {
        return invalid("missing \"farbfeld\" signature");
    }
    const std::uint32_t width = load_be32(file, 8);
    const std::uint32_t height = load_be32(file, 12);
    if (width == 0 || height == 0) {
        return invalid("width or height is zero");
    }
    LUMIPLOT_CHECK(check_pixel_budget(width, height, PixelLayout::rgba16, limits));
    // Widened before multiplying, since the product can exceed 32 bits. A 2 by 3 image needs 2 * 3
    // * 8 = 48 bytes after the header, 64 in all.
    const std::uint64_t data_size = std::uint64_t{width} * height * pixel_size;
    if (!range_inside(header_size, data_size, file.size())) {
        return invalid("unexpected end of file in the pixel data");
    }

    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, PixelLayout::rgba16, limits));
    const std::span<std::uint16_t> samples = image.samples<std::uint16_t>();
    // File and image hold the samples in the same order with no row padding, so one index serves
    // both. Sample 5, the green of the second pixel, is read from byte 16 + 10 = 26.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = load_be16(file, header_size + 2 * i);
    }
    return image;
}

}  // namespace lumiplot
