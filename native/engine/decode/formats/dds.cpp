// DDS by hand: Debian has no library that decodes DirectDraw surfaces by themselves. We read
// the first surface (the top mip level of the first face or slice): BC1 to BC7 blocks, packed
// pixels described by bit masks, and 16-bit, half-float and float RGBA. Signed normalised
// samples (-1 to 1) are shown as 0 to 1, the way viewers show normal maps.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/decode/formats/bptc.hpp"
#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/channel_mask.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

// Used when the file contradicts itself or ends early; unsupported() below is for files that may
// be well formed but hold something not decoded here. Both return the error side of a Result, so
// callers can return them directly.
std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid DDS image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported DDS image: " + std::string(feature));
}

// Where the pixel data starts in a plain file. decode_dds checks once that this many bytes exist,
// and the loads at fixed offsets up to 104 rely on that check.
constexpr std::size_t header_end = 128;  // signature and header
constexpr std::size_t extended_header_size = 20;

// Unscoped with a fixed 32-bit type, so the values can be tested directly against the flags word.
// alpha_pixels marks alpha stored beside colour; alpha_only marks a surface with nothing else.
enum PixelFormatFlags : std::uint32_t {
    alpha_pixels = 0x1,
    alpha_only = 0x2,
    four_cc = 0x4,
    rgb = 0x40,
    luminance = 0x20000,
};

// The order matters: is_block() takes everything up to bc7 as block-compressed, so a new block
// format goes before packed and an uncompressed one after bc7.
enum class Encoding {
    bc1,
    bc2,
    bc3,
    bc4,
    bc5,
    bc6h,
    bc7,
    packed,
    unorm16_rgba,
    half_rgba,
    float_rgba,
    float_rgb
};

// What the header parsing hands to the decoding half: how the bytes are stored (encoding) and what
// the image holds (layout). block_format and wide_format fill the first four fields by position,
// so these must keep their order.
struct SurfaceFormat {
    Encoding encoding = Encoding::packed;
    PixelLayout layout = PixelLayout::rgba8;
    // Set for DXT2 and DXT4 only; decode_block then divides the colours by alpha.
    bool premultiplied = false;
    bool is_signed = false;  // signed normalised samples, or BC6H's signed half floats
    // Packed pixels only: bytes per pixel and red (or luminance), green, blue, alpha masks.
    std::uint32_t pixel_bytes = 0;
    // Slot 3 is alpha even for grey pixels, whose slots 1 and 2 are not read when decoding.
    std::array<std::uint32_t, 4> masks{};
    bool is_luminance = false;

    bool is_block() const { return encoding <= Encoding::bc7; }
    // Meaningful only when is_block() holds: BC1 stores just colours and BC4 just one channel, in
    // 8 bytes; the others need two such halves or a full 16-byte block.
    std::size_t block_bytes() const {
        return encoding == Encoding::bc1 || encoding == Encoding::bc4 ? 8 : 16;
    }
    // Bytes per uncompressed pixel. Packed formats carry their own size, while the wide ones
    // follow from the encoding: four 16-bit samples make 8, three floats 12. Block encodings would
    // get pixel_bytes, which is 0 for them, so surface_size asks is_block() first.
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

// Puts the first character in the lowest byte, matching load_le32 on the file's bytes: "DXT1"
// becomes 0x31545844. The code must have at least four characters, all ASCII. Being constexpr, it
// can serve as a case label.
constexpr std::uint32_t four_cc_of(std::string_view code) {
    return std::uint32_t(code[0]) | std::uint32_t(code[1]) << 8 | std::uint32_t(code[2]) << 16 |
           std::uint32_t(code[3]) << 24;
}

// A type of its own rather than a bool, because a bare true does not convert to it: it cannot be
// mixed up with the premultiplied or is_luminance argument beside it.
struct Signed {
    bool value = false;
};
constexpr Signed signed_samples{true};

SurfaceFormat block_format(Encoding encoding, bool premultiplied = false, Signed sign = {}) {
    // BC4 fills one channel, BC5 red and green with blue left at 0, and BC6H needs floats to keep
    // its range. The channel count of this layout decides how much of each decoded pixel
    // decode_blocks copies.
    const PixelLayout layout = encoding == Encoding::bc4    ? PixelLayout::grey8
                               : encoding == Encoding::bc5  ? PixelLayout::rgb8
                               : encoding == Encoding::bc6h ? PixelLayout::rgb_f32
                                                            : PixelLayout::rgba8;
    return SurfaceFormat{encoding, layout, premultiplied, sign.value};
}

SurfaceFormat wide_format(Encoding encoding, Signed sign = {}) {
    // The layout has the same channels in the same order as the file, which lets decode_wide
    // convert sample by sample without looking at pixels. Half floats widen to 32-bit floats.
    const PixelLayout layout = encoding == Encoding::unorm16_rgba ? PixelLayout::rgba16
                               : encoding == Encoding::float_rgb  ? PixelLayout::rgb_f32
                                                                  : PixelLayout::rgba_f32;
    return SurfaceFormat{encoding, layout, false, sign.value};
}

// Tells whether the masks stay within the pixel's low bits. For 16 bits, 0xF800 fits and
// 0xFF000000 does not.
bool masks_fit(std::uint32_t bits, const std::array<std::uint32_t, 4>& masks) {
    // A 32-bit mask cannot reach beyond 32 bits, and returning here also keeps the shift below
    // within the 64-bit type whatever count the file claims.
    if (bits >= 32) {
        return true;
    }
    const std::uint64_t outside = ~((std::uint64_t{1} << bits) - 1);
    return std::none_of(masks.begin(), masks.end(),
                        [&](std::uint32_t mask) { return (mask & outside) != 0; });
}

// Packed pixels: the layout follows the channels present and the widest mask.
Result<SurfaceFormat> packed_format(std::uint32_t bits, std::array<std::uint32_t, 4> masks,
                                    bool is_luminance, Signed sign = {}) {
    // Only whole-byte sizes up to four pass, so a pixel always fits the 32-bit word that
    // decode_packed assembles.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return unsupported(std::to_string(bits) + " bits per pixel");
    }
    if (!masks_fit(bits, masks)) {
        return invalid("a colour mask reaches beyond the " + std::to_string(bits) + "-bit pixel");
    }
    // One channel above 8 bits makes the whole image 16-bit: with 10-bit colours and 2-bit alpha,
    // alpha is widened to 16 bits too, and its 3 becomes 65535. An absent channel has width 0 and
    // changes nothing.
    bool wide = false;
    for (const std::uint32_t mask : masks) {
        const std::optional<ChannelMask> channel = ChannelMask::of(mask);
        if (!channel) {
            return unsupported("colour masks must be single runs of at most 16 bits");
        }
        wide = wide || channel->wider_than_eight_bits();
    }
    const bool alpha = masks[3] != 0;
    // With no colour mask at all, as in alpha-only surfaces, the pixel becomes grey plus alpha,
    // and the grey reads as 0 because its mask is empty.
    const bool grey = is_luminance || (masks[0] == 0 && masks[1] == 0 && masks[2] == 0);
    constexpr PixelLayout eight[] = {PixelLayout::grey8, PixelLayout::grey_alpha8,
                                     PixelLayout::rgb8, PixelLayout::rgba8};
    constexpr PixelLayout sixteen[] = {PixelLayout::grey16, PixelLayout::grey_alpha16,
                                       PixelLayout::rgb16, PixelLayout::rgba16};
    // Both tables run grey, grey with alpha, colour, colour with alpha. Colour without alpha gives
    // 2 + 0, so rgb8 or rgb16.
    const int index = (grey ? 0 : 2) + (alpha ? 1 : 0);
    return SurfaceFormat{.encoding = Encoding::packed,
                         .layout = (wide ? sixteen : eight)[index],
                         .is_signed = sign.value,
                         .pixel_bytes = bits / 8,
                         .masks = masks,
                         .is_luminance = grey};
}

// The extended header's format numbers that we read. A typeless format is read as its
// unsigned normalised (or, for 32-bit channels, float) variant.
Result<SurfaceFormat> dxgi_format(std::uint32_t format) {
    // The sRGB variants share their linear twin's case, since samples are handed on as stored with
    // no transfer curve applied. Masks are for the pixel loaded as a little-endian word, so 0xFF
    // selects the first byte in the file.
    switch (format) {
        case 1:  // R32G32B32A32: typeless, float
        case 2:
            return wide_format(Encoding::float_rgba);
        case 5:  // R32G32B32: typeless, float
        case 6:
            return wide_format(Encoding::float_rgb);
        case 10:
            return wide_format(Encoding::half_rgba);
        case 9:  // R16G16B16A16: typeless, unsigned and signed normalised
        case 11:
            return wide_format(Encoding::unorm16_rgba);
        case 13:
            return wide_format(Encoding::unorm16_rgba, signed_samples);
        case 23:  // R10G10B10A2: typeless, unsigned normalised
        case 24:
            // The 10-bit masks make packed_format choose rgba16, so no colour precision is lost.
            return packed_format(32, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}, false);
        case 27:  // R8G8B8A8: typeless, linear, sRGB and signed
        case 28:
        case 29:
            return packed_format(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false);
        case 31:
            return packed_format(32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, false, signed_samples);
        case 48:  // R8G8: typeless, unsigned and signed normalised
        case 49:
            // The empty third mask still leaves this a colour image: it becomes rgb8 with blue at
            // 0.
            return packed_format(16, {0xFF, 0xFF00, 0, 0}, false);
        case 51:
            return packed_format(16, {0xFF, 0xFF00, 0, 0}, false, signed_samples);
        case 53:  // R16: typeless, unsigned and signed normalised
        case 56:
            // Passing true for is_luminance makes a single red channel a grey image, here grey16
            // because the mask is 16 bits wide.
            return packed_format(16, {0xFFFF, 0, 0, 0}, true);
        case 58:
            return packed_format(16, {0xFFFF, 0, 0, 0}, true, signed_samples);
        case 60:  // R8: typeless, unsigned and signed normalised
        case 61:
            return packed_format(8, {0xFF, 0, 0, 0}, true);
        case 63:
            return packed_format(8, {0xFF, 0, 0, 0}, true, signed_samples);
        case 70:  // BC1 to BC3: typeless, linear and sRGB
        case 71:
        case 72:
            return block_format(Encoding::bc1);
        case 73:
        case 74:
        case 75:
            return block_format(Encoding::bc2);
        case 76:
        case 77:
        case 78:
            return block_format(Encoding::bc3);
        case 79:  // BC4 and BC5: typeless, unsigned and signed normalised
        case 80:
            return block_format(Encoding::bc4);
        case 81:
            return block_format(Encoding::bc4, false, signed_samples);
        case 82:
        case 83:
            return block_format(Encoding::bc5);
        case 84:
            return block_format(Encoding::bc5, false, signed_samples);
        case 85:  // B5G6R5
            return packed_format(16, {0xF800, 0x7E0, 0x1F, 0}, false);
        case 86:  // B5G5R5A1
            // The single alpha bit widens to 0 or 255.
            return packed_format(16, {0x7C00, 0x3E0, 0x1F, 0x8000}, false);
        case 87:  // B8G8R8A8: linear, typeless and sRGB
        case 90:
        case 91:
            return packed_format(32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false);
        case 88:  // B8G8R8X8: linear, typeless and sRGB
        case 92:
        case 93:
            // An empty alpha mask drops the fourth byte, so whatever it holds cannot turn the
            // image transparent.
            return packed_format(32, {0xFF0000, 0xFF00, 0xFF, 0}, false);
        case 94:  // BC6H: typeless, unsigned and signed half floats
        case 95:
            return block_format(Encoding::bc6h);
        case 96:
            return block_format(Encoding::bc6h, false, signed_samples);
        case 97:  // BC7: typeless, linear and sRGB
        case 98:
        case 99:
            return block_format(Encoding::bc7);
        default:
            return unsupported("DXGI format " + std::to_string(format) + " is not supported");
    }
}

// Formats the code for an error message: quoted text if all four bytes are printable ASCII, else
// the number. A numeric code such as 117 has zero bytes above its first, so it is shown as 117.
std::string describe_four_cc(std::uint32_t code) {
    std::string text;
    // The lowest byte comes first, the reverse of how four_cc_of packs it.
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
            // DXT2 holds the same blocks as DXT3, and DXT4 the same as DXT5, but with colours
            // already multiplied by alpha.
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
        case four_cc_of("BC4S"):
            return block_format(Encoding::bc4, false, signed_samples);
        case four_cc_of("ATI2"):
        case four_cc_of("BC5U"):
            return block_format(Encoding::bc5);
        case four_cc_of("BC5S"):
            return block_format(Encoding::bc5, false, signed_samples);
        case four_cc_of("DX10"):
            // The caller has only checked the first 128 bytes, so the 20 that follow need their
            // own check before the load. Of these, only the leading format number is read.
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

// Turns the header's pixel format fields into a SurfaceFormat. The file must already be known to
// hold header_end bytes.
Result<SurfaceFormat> surface_format(std::span<const std::uint8_t> file) {
    const std::uint32_t flags = load_le32(file, 80);
    // A four-character code takes precedence: the bit count and masks are then not looked at.
    if (flags & four_cc) {
        return four_cc_format(load_le32(file, 84), file);
    }
    if (!(flags & (rgb | luminance | alpha_only))) {
        return unsupported("pixel format flags " + std::to_string(flags) + " are not supported");
    }
    const std::uint32_t bits = load_le32(file, 88);
    std::array<std::uint32_t, 4> masks{load_le32(file, 92), load_le32(file, 96),
                                       load_le32(file, 100), load_le32(file, 104)};
    // The alpha mask counts only if a flag declares alpha. Without this, leftover bits in the
    // field of an opaque format would add an alpha channel to the image.
    if (!(flags & (alpha_pixels | alpha_only))) {
        masks[3] = 0;
    }
    if (!(flags & (rgb | luminance))) {
        masks[0] = masks[1] = masks[2] = 0;
    }
    // Luminance alone uses just the first mask. Clearing the other two also keeps stray values
    // there from failing the checks in packed_format.
    if ((flags & luminance) && !(flags & rgb)) {
        masks[1] = masks[2] = 0;
        // Some writers give luminance surfaces masks that cannot apply (0xFF000000 on 8-bit
        // pixels): such a surface is read by its bit count.
        if (!masks_fit(bits, masks) && bits == 8) {
            // Luminance fills the whole byte, and the alpha mask is discarded with the others.
            masks = {0xFF, 0, 0, 0};
        } else if (!masks_fit(bits, masks) && bits == 16 && (flags & alpha_pixels)) {
            // Luminance in the low byte, alpha in the high one.
            masks = {0xFF, 0, 0, 0xFF00};
        }
    }
    // If both the rgb and luminance flags are set, the surface still counts as grey and is read
    // through the first mask.
    return packed_format(bits, masks, flags & luminance);
}

// A signed normalised value of the given bits (2 to 16) as a sample of the full unsigned range:
// -1 (or the one code below it) gives 0, 0 the middle, 1 the top. Alpha has no meaning below 0
// and is cut there instead.
template <class Sample>
Sample from_signed(int value, int bits, bool is_alpha = false) {
    // The largest positive code, 127 for 8 bits. It would be 0 for a single bit and the divisions
    // below would fail, so decode_packed keeps such channels away.
    const std::int64_t largest = (std::int64_t{1} << (bits - 1)) - 1;
    constexpr std::int64_t full = std::numeric_limits<Sample>::max();
    if (is_alpha) {
        // Adding half the divisor rounds to nearest. An 8-bit alpha of 64 gives (64 * 255 + 63) /
        // 127 = 129, and negative values become 0.
        return static_cast<Sample>((std::max(value, 0) * full + largest / 2) / largest);
    }
    // Clamping first makes -128 equal to -127, then the shift puts the range at 0 to 254. For an
    // 8-bit sample, 0 gives (127 * 255 + 127) / 254 = 128. The 64-bit arithmetic keeps 16-bit
    // products from overflowing.
    const std::int64_t above_minimum = std::max<std::int64_t>(value, -largest) + largest;
    return static_cast<Sample>((above_minimum * full + largest) / (2 * largest));
}

// Moves the field's top bit to bit 31, then shifts back arithmetically so that the sign fills the
// upper bits: 0xFF with 8 bits becomes -1. Bits must be 1 to 32; anything above the field is
// shifted out.
int sign_extend(std::uint32_t value, int bits) {
    const int shift = 32 - bits;
    return static_cast<int>(value << shift) >> shift;
}

// Exact for finite values, since a float holds every half. Infinities stay infinite, and NaN stays
// NaN without its payload.
float half_to_float(std::uint16_t half) {
    const int exponent = half >> 10 & 31;
    const int mantissa = half & 0x3FF;
    float magnitude = 0.0f;
    if (exponent == 0) {
        // Zero and subnormals: no hidden leading bit, in steps of 2 to the power -24.
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? INFINITY : NAN;
    } else {
        // Adding 1024 restores the hidden bit. 0x3C00 has exponent 15 and mantissa 0, so 1024 *
        // 2^-10 = 1.
        magnitude = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
    }
    // Applying the sign last preserves negative zero.
    return half & 0x8000 ? -magnitude : magnitude;
}

// --- Block compression: 4 x 4 pixel blocks, 8 or 16 bytes each.

// The pixels of one block, row by row, with up to four channels.
template <class Sample>
using BlockPixels = std::array<std::array<Sample, 4>, 16>;

using Rgba = std::array<std::uint8_t, 4>;

Rgba from_565(unsigned packed) {
    const unsigned red = packed >> 11 & 31;
    const unsigned green = packed >> 5 & 63;
    const unsigned blue = packed & 31;
    // Copying the top bits into the empty low ones stretches the range to its ends: red 31 becomes
    // 248 | 7 = 255, where a plain shift would stop at 248.
    return {static_cast<std::uint8_t>(red << 3 | red >> 2),
            static_cast<std::uint8_t>(green << 2 | green >> 4),
            static_cast<std::uint8_t>(blue << 3 | blue >> 2), 255};
}

// Weighted mean of the colours, rounded down: 255 and 0 at 2 to 1 give 170. Alpha is not mixed but
// set opaque. The weights must not both be 0.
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
    // The order of the two stored ends is itself the mode flag, so the packed values are compared,
    // not the colours. BC2 and BC3 use four colours in either order.
    if (c0 > c1 || !allow_transparent) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = {0, 0, 0, 0};
    }
    for (int i = 0; i < 16; ++i) {
        // One byte per row, two bits per pixel, lowest first: pixel 6 is in byte 5 at shift 4.
        // This overwrites alpha as well, so callers must fill in their own alpha afterwards.
        pixels[i] = palette[block[4 + i / 4] >> (2 * (i % 4)) & 3];
    }
}

// The interpolated single channel of BC3's alpha and of BC4 and BC5: eight steps between the
// two ends, or six with the range's two ends besides. Signed ends are interpolated as stored,
// then shown as 0 to 255.
std::array<std::uint8_t, 16> decode_channel_block(const std::uint8_t* block, bool is_signed) {
    const auto end = [&](std::uint8_t stored) {
        // -128 and -127 both stand for -1, so they are made equal before the ends are compared
        // below.
        return is_signed ? std::max(static_cast<int>(static_cast<std::int8_t>(stored)), -127)
                         : static_cast<int>(stored);
    };
    const int a0 = end(block[0]);
    const int a1 = end(block[1]);
    // Each value as a sum over the divisor.
    const int divisor = a0 > a1 ? 7 : 5;
    // Keeping the values multiplied by the divisor delays rounding to a single step at the end.
    // The ends 210 and 70 give divisor 7, and sums[2] = 6 * 210 + 70 = 1330, which is 190.
    std::array<int, 8> sums{divisor * a0, divisor * a1};
    for (int i = 1; i < divisor; ++i) {
        sums[i + 1] = (divisor - i) * a0 + i * a1;
    }
    // The loop stopped at sums[5] here, and the last two codes are the fixed range limits, scaled
    // like the rest.
    if (divisor == 5) {
        sums[6] = 5 * (is_signed ? -127 : 0);
        sums[7] = 5 * (is_signed ? 127 : 255);
    }
    std::array<std::uint8_t, 8> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Signed sums are moved up to start at 0 and rounded to nearest, so a stored 0 becomes
        // 128. Unsigned sums are simply cut off by the division.
        values[i] = static_cast<std::uint8_t>(
            is_signed ? ((sums[i] + 127 * divisor) * 255 + 127 * divisor) / (254 * divisor)
                      : sums[i] / divisor);
    }
    // The sixteen 3-bit codes are gathered into one 48-bit number because some cross a byte
    // boundary: pixel 2 takes bits 6 to 8.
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

// Divides colour by alpha, rounding to nearest: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
// Alpha 0 leaves no colour to recover and gives black; a colour greater than its alpha is held at
// 255.
void unpremultiply(Rgba& pixel) {
    for (int c = 0; c < 3; ++c) {
        pixel[c] = pixel[3] == 0 ? 0
                                 : static_cast<std::uint8_t>(std::min(
                                       255u, (pixel[c] * 255u + pixel[3] / 2u) / pixel[3]));
    }
}

// Decodes one block of any 8-bit encoding to four channels; decode_blocks copies only those the
// image has. BC6H must not come here, as the default case would read it as a single channel.
BlockPixels<std::uint8_t> decode_block(const SurfaceFormat& format, const std::uint8_t* block) {
    BlockPixels<std::uint8_t> pixels{};
    switch (format.encoding) {
        case Encoding::bc7:
            return decode_bc7_block(block);
        case Encoding::bc1:
            decode_colour_block(block, true, pixels);
            break;
        case Encoding::bc2:
            // Alpha fills the first 8 bytes and colour the last 8. Colour is decoded first because
            // it sets every alpha to 255.
            decode_colour_block(block + 8, false, pixels);
            for (int i = 0; i < 16; ++i) {
                const unsigned nibble = block[i / 2] >> (4 * (i % 2)) & 15;
                // Multiplying by 17 maps 0 to 15 exactly onto 0 to 255.
                pixels[i][3] = static_cast<std::uint8_t>(nibble * 17);
            }
            break;
        case Encoding::bc3: {
            decode_colour_block(block + 8, false, pixels);
            const auto alpha = decode_channel_block(block, false);
            for (int i = 0; i < 16; ++i) {
                pixels[i][3] = alpha[i];
            }
            break;
        }
        default: {  // BC4 and BC5: red, then green
            const auto red = decode_channel_block(block, format.is_signed);
            const auto green = format.encoding == Encoding::bc5
                                   ? decode_channel_block(block + 8, format.is_signed)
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

// BC6H's half floats.
BlockPixels<float> decode_float_block(const SurfaceFormat& format, const std::uint8_t* block) {
    // The fourth channel stays 0 and is not copied out, since the image layout has three.
    const Bc6hPixels halves = decode_bc6h_block(block, format.is_signed);
    BlockPixels<float> pixels{};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            pixels[i][channel] = half_to_float(halves[i][channel]);
        }
    }
    return pixels;
}

// Walks the blocks in file order, left to right and top to bottom, and writes each where it
// belongs. Sample must match the image's sample type, and data must hold the full block count from
// surface_size.
template <class Sample, class DecodeBlock>
void decode_blocks(std::span<const std::uint8_t> data, const SurfaceFormat& format, Image& image,
                   DecodeBlock decode_one) {
    // Rounded up, as partial blocks at the edges are stored whole: a width of 5 takes 2 blocks.
    const std::size_t blocks_wide = (image.width() + 3) / 4;
    const int channels = image.channels();
    const std::span<Sample> samples = image.samples<Sample>();
    for (std::size_t by = 0; by < (image.height() + 3) / 4; ++by) {
        for (std::size_t bx = 0; bx < blocks_wide; ++bx) {
            const std::uint8_t* block = &data[(by * blocks_wide + bx) * format.block_bytes()];
            const BlockPixels<Sample> pixels = decode_one(format, block);
            for (std::size_t i = 0; i < 16; ++i) {
                const std::size_t x = bx * 4 + i % 4;
                const std::size_t y = by * 4 + i / 4;
                // Pixels of an edge block that fall outside the image are padding; writing them
                // would spill into the next row or past the end.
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
        // Dereferenced without a check because packed_format has already refused any mask for
        // which this gives nothing.
        masks[i] = *ChannelMask::of(format.masks[i]);
    }
    const int channels = image.channels();
    const bool alpha = has_alpha(image.layout());
    const std::span<Sample> samples = image.samples<Sample>();
    const std::size_t pixels = std::size_t{image.width()} * image.height();
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t packed = 0;
        for (std::uint32_t b = 0; b < format.pixel_bytes; ++b) {
            // Assembles the pixel lowest byte first, the order the masks are written for.
            packed |= std::uint32_t{data[i * format.pixel_bytes + b]} << (8 * b);
        }
        Sample* out = &samples[i * channels];
        const int colours = channels - (alpha ? 1 : 0);
        const auto extract = [&](const ChannelMask& mask, bool is_alpha) {
            // Too narrow for a sign: from_signed would divide by 0 for one bit, and extract
            // returns 0 for an absent channel.
            if (!format.is_signed || mask.width < 2) {
                return mask.extract<Sample>(packed);
            }
            const int value = sign_extend((packed & mask.mask) >> mask.shift, mask.width);
            return from_signed<Sample>(value, mask.width, is_alpha);
        };
        for (int c = 0; c < colours; ++c) {
            out[c] = extract(masks[c], false);
        }
        if (alpha) {
            // Alpha is last in the output but comes from slot 3, so grey with alpha writes it to
            // out[1].
            out[colours] = extract(masks[3], true);
        }
    }
}

void decode_wide(std::span<const std::uint8_t> data, const SurfaceFormat& format, Image& image) {
    if (format.encoding == Encoding::unorm16_rgba) {
        const std::span<std::uint16_t> samples = image.samples<std::uint16_t>();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::uint16_t stored = load_le16(data, 2 * i);
            // Every fourth sample is alpha, which cuts negative values to 0 instead of moving the
            // range up.
            samples[i] = format.is_signed
                             ? from_signed<std::uint16_t>(sign_extend(stored, 16), 16, i % 4 == 3)
                             : stored;
        }
        return;
    }
    const std::span<float> samples = image.samples<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (format.encoding == Encoding::half_rgba) {
            samples[i] = half_to_float(load_le16(data, 2 * i));
        } else {
            // Reinterprets the bits, so values above 1, negatives and NaN pass through unchanged.
            samples[i] = std::bit_cast<float>(load_le32(data, 4 * i));
        }
    }
}

// Bytes taken by the first surface, widened to 64 bits before multiplying. A 5 x 5 BC1 image needs
// 2 * 2 blocks of 8 bytes, 32 in all.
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
    // The format comes before the pixel budget because the budget depends on the layout, and the
    // budget is checked before any size is computed or image allocated.
    const SurfaceFormat format = LUMIPLOT_TRY(surface_format(file));
    LUMIPLOT_CHECK(check_pixel_budget(width, height, format.layout, limits));
    // The code field counts only when its flag is set, the same test surface_format makes, so the
    // data offset agrees with how the format was read.
    const bool extended =
        load_le32(file, 84) == four_cc_of("DX10") && load_le32(file, 80) & four_cc;
    const std::size_t data_offset = header_end + (extended ? extended_header_size : 0);
    const std::uint64_t data_size = surface_size(format, width, height);
    // Checked before the subspan and the allocation; the decoders below index into data without
    // further checks.
    if (!range_inside(data_offset, data_size, file.size())) {
        return invalid("unexpected end of file in the pixel data");
    }
    const auto data = file.subspan(data_offset, data_size);

    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, format.layout, limits));
    // BC6H is also a block format, so it must be picked out before the general block case, which
    // writes 8-bit samples.
    if (format.encoding == Encoding::bc6h) {
        decode_blocks<float>(data, format, image, decode_float_block);
    } else if (format.is_block()) {
        decode_blocks<std::uint8_t>(data, format, image, decode_block);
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
