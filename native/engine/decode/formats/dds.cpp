// DDS by hand: Debian has no library that decodes DirectDraw surfaces by themselves. We read
// the first surface (the top mip level of the first face or slice): BC1 to BC5 blocks, packed
// pixels described by bit masks, and 16-bit, half-float and float RGBA.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string_view>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/channel_mask.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid DDS image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported DDS image: " + std::string(feature));
}

constexpr std::size_t header_end = 128;  // signature and header
constexpr std::size_t extended_header_size = 20;

enum PixelFormatFlags : std::uint32_t {
    alpha_pixels = 0x1,
    alpha_only = 0x2,
    four_cc = 0x4,
    rgb = 0x40,
    luminance = 0x20000,
};

enum class Encoding {
    bc1,
    bc2,
    bc3,
    bc4,
    bc5,
    packed,
    unorm16_rgba,
    half_rgba,
    float_rgba,
    float_rgb
};

struct SurfaceFormat {
    Encoding encoding = Encoding::packed;
    PixelLayout layout = PixelLayout::rgba8;
    bool premultiplied = false;
    // Packed pixels only: bytes per pixel and red (or luminance), green, blue, alpha masks.
    std::uint32_t pixel_bytes = 0;
    std::array<std::uint32_t, 4> masks{};
    bool is_luminance = false;

    bool is_block() const { return encoding <= Encoding::bc5; }
    std::size_t block_bytes() const {
        return encoding == Encoding::bc1 || encoding == Encoding::bc4 ? 8 : 16;
    }
    std::size_t pixel_size() const {
        switch (encoding) {
            case Encoding::unorm16_rgba:
            case Encoding::half_rgba:
                return 8;
            case Encoding::float_rgba:
                return 16;
            case Encoding::float_rgb:
                return 12;
            default:
                return pixel_bytes;
        }
    }
};

constexpr std::uint32_t four_cc_of(std::string_view code) {
    return std::uint32_t(code[0]) | std::uint32_t(code[1]) << 8 | std::uint32_t(code[2]) << 16 |
           std::uint32_t(code[3]) << 24;
}

SurfaceFormat block_format(Encoding encoding, bool premultiplied = false) {
    const PixelLayout layout = encoding == Encoding::bc4   ? PixelLayout::grey8
                               : encoding == Encoding::bc5 ? PixelLayout::rgb8
                                                           : PixelLayout::rgba8;
    return SurfaceFormat{encoding, layout, premultiplied};
}

SurfaceFormat wide_format(Encoding encoding) {
    const PixelLayout layout = encoding == Encoding::unorm16_rgba ? PixelLayout::rgba16
                               : encoding == Encoding::float_rgb  ? PixelLayout::rgb_f32
                                                                  : PixelLayout::rgba_f32;
    return SurfaceFormat{encoding, layout};
}

bool masks_fit(std::uint32_t bits, const std::array<std::uint32_t, 4>& masks) {
    if (bits >= 32) {
        return true;
    }
    const std::uint64_t outside = ~((std::uint64_t{1} << bits) - 1);
    return std::none_of(masks.begin(), masks.end(),
                        [&](std::uint32_t mask) { return (mask & outside) != 0; });
}

// Packed pixels: the layout follows the channels present and the widest mask.
Result<SurfaceFormat> packed_format(std::uint32_t bits, std::array<std::uint32_t, 4> masks,
                                    bool is_luminance) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return unsupported(std::to_string(bits) + " bits per pixel");
    }
    if (!masks_fit(bits, masks)) {
        return invalid("a colour mask reaches beyond the " + std::to_string(bits) + "-bit pixel");
    }
    bool wide = false;
    for (const std::uint32_t mask : masks) {
        const std::optional<ChannelMask> channel = ChannelMask::of(mask);
        if (!channel) {
            return unsupported("colour masks must be single runs of at most 16 bits");
        }
        wide = wide || channel->wider_than_eight_bits();
    }
    const bool alpha = masks[3] != 0;
    const bool grey = is_luminance || (masks[0] == 0 && masks[1] == 0 && masks[2] == 0);
    constexpr PixelLayout eight[] = {PixelLayout::grey8, PixelLayout::grey_alpha8,
                                     PixelLayout::rgb8, PixelLayout::rgba8};
    constexpr PixelLayout sixteen[] = {PixelLayout::grey16, PixelLayout::grey_alpha16,
                                       PixelLayout::rgb16, PixelLayout::rgba16};
    const int index = (grey ? 0 : 2) + (alpha ? 1 : 0);
    return SurfaceFormat{
        Encoding::packed, (wide ? sixteen : eight)[index], false, bits / 8, masks, grey};
}

// The extended header's format numbers that we read.
Result<SurfaceFormat> dxgi_format(std::uint32_t format) {
    switch (format) {
        case 2:
            return wide_format(Encoding::float_rgba);
        case 6:
            return wide_format(Encoding::float_rgb);
        case 10:
            return wide_format(Encoding::half_rgba);
        case 11:
            return wide_format(Encoding::unorm16_rgba);
        case 24:  // R10G10B10A2
            return packed_format(32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, false);
        case 28:  // R8G8B8A8, linear and sRGB
        case 29:
            return packed_format(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false);
        case 49:  // R8G8
            return packed_format(16, {0xFF, 0xFF00, 0, 0}, false);
        case 56:  // R16
            return packed_format(16, {0xFFFF, 0, 0, 0}, true);
        case 61:  // R8
            return packed_format(8, {0xFF, 0, 0, 0}, true);
        case 71:
        case 72:
            return block_format(Encoding::bc1);
        case 74:
        case 75:
            return block_format(Encoding::bc2);
        case 77:
        case 78:
            return block_format(Encoding::bc3);
        case 80:
            return block_format(Encoding::bc4);
        case 83:
            return block_format(Encoding::bc5);
        case 85:  // B5G6R5
            return packed_format(16, {0xF800, 0x7E0, 0x1F, 0}, false);
        case 86:  // B5G5R5A1
            return packed_format(16, {0x7C00, 0x3E0, 0x1F, 0x8000}, false);
        case 87:  // B8G8R8A8, linear and sRGB
        case 91:
            return packed_format(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false);
        case 88:  // B8G8R8X8, linear and sRGB
        case 93:
            return packed_format(32, {0xFF0000, 0xFF00, 0xFF, 0}, false);
        case 94:
        case 95:
        case 96:
            return unsupported("BC6H compression is not supported");
        case 97:
        case 98:
        case 99:
            return unsupported("BC7 compression is not supported");
        default:
            return unsupported("DXGI format " + std::to_string(format) + " is not supported");
    }
}

std::string describe_four_cc(std::uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>(code >> shift & 0xFF);
        if (c < ' ' || c > '~') {
            return std::to_string(code);
        }
        text += c;
    }
    return "\"" + text + "\"";
}

Result<SurfaceFormat> four_cc_format(std::uint32_t code, std::span<const std::uint8_t> file) {
    switch (code) {
        case four_cc_of("DXT1"):
            return block_format(Encoding::bc1);
        case four_cc_of("DXT2"):
            return block_format(Encoding::bc2, true);
        case four_cc_of("DXT3"):
            return block_format(Encoding::bc2);
        case four_cc_of("DXT4"):
            return block_format(Encoding::bc3, true);
        case four_cc_of("DXT5"):
            return block_format(Encoding::bc3);
        case four_cc_of("ATI1"):
        case four_cc_of("BC4U"):
            return block_format(Encoding::bc4);
        case four_cc_of("ATI2"):
        case four_cc_of("BC5U"):
            return block_format(Encoding::bc5);
        case four_cc_of("DX10"):
            if (file.size() < header_end + extended_header_size) {
                return invalid("unexpected end of file in the extended header");
            }
            return dxgi_format(load_le32(file, header_end));
        case 36:  // the older API's numbers for A16B16G16R16, its half and float forms
            return wide_format(Encoding::unorm16_rgba);
        case 113:
            return wide_format(Encoding::half_rgba);
        case 116:
            return wide_format(Encoding::float_rgba);
        default:
            return unsupported("compression " + describe_four_cc(code) + " is not supported");
    }
}

Result<SurfaceFormat> surface_format(std::span<const std::uint8_t> file) {
    const std::uint32_t flags = load_le32(file, 80);
    if (flags & four_cc) {
        return four_cc_format(load_le32(file, 84), file);
    }
    if (!(flags & (rgb | luminance | alpha_only))) {
        return unsupported("pixel format flags " + std::to_string(flags) + " are not supported");
    }
    const std::uint32_t bits = load_le32(file, 88);
    std::array<std::uint32_t, 4> masks{load_le32(file, 92), load_le32(file, 96),
                                       load_le32(file, 100), load_le32(file, 104)};
    if (!(flags & (alpha_pixels | alpha_only))) {
        masks[3] = 0;
    }
    if (!(flags & (rgb | luminance))) {
        masks[0] = masks[1] = masks[2] = 0;
    }
    if ((flags & luminance) && !(flags & rgb)) {
        masks[1] = masks[2] = 0;
        // Some writers give luminance surfaces masks that cannot apply (0xFF000000 on 8-bit
        // pixels): such a surface is read by its bit count.
        if (!masks_fit(bits, masks) && bits == 8) {
            masks = {0xFF, 0, 0, 0};
        } else if (!masks_fit(bits, masks) && bits == 16 && (flags & alpha_pixels)) {
            masks = {0xFF, 0, 0, 0xFF00};
        }
    }
    return packed_format(bits, masks, flags & luminance);
}

// --- Block compression: 4 x 4 pixel blocks, 8 or 16 bytes each.

using Rgba = std::array<std::uint8_t, 4>;

Rgba from_565(unsigned packed) {
    const unsigned red = packed >> 11 & 31;
    const unsigned green = packed >> 5 & 63;
    const unsigned blue = packed & 31;
    return {static_cast<std::uint8_t>(red << 3 | red >> 2),
            static_cast<std::uint8_t>(green << 2 | green >> 4),
            static_cast<std::uint8_t>(blue << 3 | blue >> 2), 255};
}

Rgba mix(const Rgba& a, const Rgba& b, unsigned weight_a, unsigned weight_b) {
    Rgba out{};
    for (int c = 0; c < 3; ++c) {
        out[c] =
            static_cast<std::uint8_t>((a[c] * weight_a + b[c] * weight_b) / (weight_a + weight_b));
    }
    out[3] = 255;
    return out;
}

// The colour half of BC1 to BC3. Only BC1 has the three-colour mode with transparent black.
void decode_colour_block(const std::uint8_t* block, bool allow_transparent,
                         std::array<Rgba, 16>& pixels) {
    const unsigned c0 = block[0] | block[1] << 8;
    const unsigned c1 = block[2] | block[3] << 8;
    std::array<Rgba, 4> palette{from_565(c0), from_565(c1)};
    if (c0 > c1 || !allow_transparent) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = {0, 0, 0, 0};
    }
    for (int i = 0; i < 16; ++i) {
        pixels[i] = palette[block[4 + i / 4] >> (2 * (i % 4)) & 3];
    }
}

// The interpolated single channel of BC3's alpha and of BC4 and BC5.
std::array<std::uint8_t, 16> decode_channel_block(const std::uint8_t* block) {
    const unsigned a0 = block[0];
    const unsigned a1 = block[1];
    std::array<unsigned, 8> values{a0, a1};
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i) {
            values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (unsigned i = 1; i < 5; ++i) {
            values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        values[6] = 0;
        values[7] = 255;
    }
    std::uint64_t indices = 0;
    for (int i = 0; i < 6; ++i) {
        indices |= std::uint64_t{block[2 + i]} << (8 * i);
    }
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<std::uint8_t>(values[indices >> (3 * i) & 7]);
    }
    return out;
}

void unpremultiply(Rgba& pixel) {
    for (int c = 0; c < 3; ++c) {
        pixel[c] = pixel[3] == 0 ? 0
                                 : static_cast<std::uint8_t>(std::min(
                                       255u, (pixel[c] * 255u + pixel[3] / 2u) / pixel[3]));
    }
}

std::array<Rgba, 16> decode_block(const SurfaceFormat& format, const std::uint8_t* block) {
    std::array<Rgba, 16> pixels{};
    switch (format.encoding) {
        case Encoding::bc1:
            decode_colour_block(block, true, pixels);
            break;
        case Encoding::bc2:
            decode_colour_block(block + 8, false, pixels);
            for (int i = 0; i < 16; ++i) {
                const unsigned nibble = block[i / 2] >> (4 * (i % 2)) & 15;
                pixels[i][3] = static_cast<std::uint8_t>(nibble * 17);
            }
            break;
        case Encoding::bc3: {
            decode_colour_block(block + 8, false, pixels);
            const auto alpha = decode_channel_block(block);
            for (int i = 0; i < 16; ++i) {
                pixels[i][3] = alpha[i];
            }
            break;
        }
        default: {  // BC4 and BC5: red, then green
            const auto red = decode_channel_block(block);
            const auto green = format.encoding == Encoding::bc5 ? decode_channel_block(block + 8)
                                                                : std::array<std::uint8_t, 16>{};
            for (int i = 0; i < 16; ++i) {
                pixels[i] = {red[i], green[i], 0, 255};
            }
        }
    }
    if (format.premultiplied) {
        for (Rgba& pixel : pixels) {
            unpremultiply(pixel);
        }
    }
    return pixels;
}

void decode_blocks(std::span<const std::uint8_t> data, const SurfaceFormat& format, Image& image) {
    const std::size_t blocks_wide = (image.width() + 3) / 4;
    const int channels = image.channels();
    const std::span<std::uint8_t> samples = image.samples<std::uint8_t>();
    for (std::size_t by = 0; by < (image.height() + 3) / 4; ++by) {
        for (std::size_t bx = 0; bx < blocks_wide; ++bx) {
            const std::uint8_t* block = &data[(by * blocks_wide + bx) * format.block_bytes()];
            const std::array<Rgba, 16> pixels = decode_block(format, block);
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t x = bx * 4 + i % 4;
                const std::size_t y = by * 4 + i / 4;
                if (x < image.width() && y < image.height()) {
                    std::copy_n(pixels[i].begin(), channels,
                                &samples[(y * image.width() + x) * channels]);
                }
            }
        }
    }
}

// --- Uncompressed pixels, rows packed without padding.

template <class Sample>
void decode_packed(std::span<const std::uint8_t> data, const SurfaceFormat& format, Image& image) {
    std::array<ChannelMask, 4> masks{};
    for (std::size_t i = 0; i < masks.size(); ++i) {
        masks[i] = *ChannelMask::of(format.masks[i]);
    }
    const int channels = image.channels();
    const bool alpha = has_alpha(image.layout());
    const std::span<Sample> samples = image.samples<Sample>();
    const std::size_t pixels = std::size_t{image.width()} * image.height();
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t packed = 0;
        for (std::uint32_t b = 0; b < format.pixel_bytes; ++b) {
            packed |= std::uint32_t{data[i * format.pixel_bytes + b]} << (8 * b);
        }
        Sample* out = &samples[i * channels];
        const int colours = channels - (alpha ? 1 : 0);
        for (int c = 0; c < colours; ++c) {
            out[c] = masks[c].extract<Sample>(packed);
        }
        if (alpha) {
            out[colours] = masks[3].extract<Sample>(packed);
        }
    }
}

float half_to_float(std::uint16_t half) {
    const int exponent = half >> 10 & 31;
    const int mantissa = half & 0x3FF;
    float magnitude = 0.0f;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? INFINITY : NAN;
    } else {
        magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    return half & 0x8000 ? -magnitude : magnitude;
}

void decode_wide(std::span<const std::uint8_t> data, const SurfaceFormat& format, Image& image) {
    if (format.encoding == Encoding::unorm16_rgba) {
        const std::span<std::uint16_t> samples = image.samples<std::uint16_t>();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = load_le16(data, 2 * i);
        }
        return;
    }
    const std::span<float> samples = image.samples<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (format.encoding == Encoding::half_rgba) {
            samples[i] = half_to_float(load_le16(data, 2 * i));
        } else {
            samples[i] = std::bit_cast<float>(load_le32(data, 4 * i));
        }
    }
}

std::uint64_t surface_size(const SurfaceFormat& format, std::uint32_t width, std::uint32_t height) {
    if (format.is_block()) {
        return (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) *
               format.block_bytes();
    }
    return std::uint64_t{width} * height * format.pixel_size();
}

}  // namespace

Result<Image> decode_dds(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    if (file.size() < header_end) {
        return invalid("unexpected end of file in the header");
    }
    if (load_le32(file, 0) != four_cc_of("DDS ")) {
        return invalid("missing \"DDS \" signature");
    }
    if (load_le32(file, 4) != 124) {
        return invalid("the header size is not 124");
    }
    const std::uint32_t height = load_le32(file, 12);
    const std::uint32_t width = load_le32(file, 16);
    if (width == 0 || height == 0) {
        return invalid("width or height is zero");
    }
    const SurfaceFormat format = LUMIPLOT_TRY(surface_format(file));
    LUMIPLOT_CHECK(check_pixel_budget(width, height, format.layout, limits));
    const bool extended =
        load_le32(file, 84) == four_cc_of("DX10") && load_le32(file, 80) & four_cc;
    const std::size_t data_offset = header_end + (extended ? extended_header_size : 0);
    const std::uint64_t data_size = surface_size(format, width, height);
    if (!range_inside(data_offset, data_size, file.size())) {
        return invalid("unexpected end of file in the pixel data");
    }
    const auto data = file.subspan(data_offset, data_size);

    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, format.layout, limits));
    if (format.is_block()) {
        decode_blocks(data, format, image);
    } else if (format.encoding != Encoding::packed) {
        decode_wide(data, format, image);
    } else if (sample_type(format.layout) == SampleType::u16) {
        decode_packed<std::uint16_t>(data, format, image);
    } else {
        decode_packed<std::uint8_t>(data, format, image);
    }
    return image;
}

}  // namespace lumiplot
