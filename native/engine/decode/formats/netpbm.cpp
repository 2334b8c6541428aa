// The Netpbm family by hand: PBM, PGM and PPM in plain (text) and raw form, and PAM.
// libnetpbm reports bad input by exit() or longjmp, and each header is a few tokens.
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid Netpbm image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported Netpbm image: " + std::string(feature));
}

constexpr bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
constexpr bool is_digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Filled by either header reader and then used by all raster code. For PBM maxval keeps its
// default of 1, which leads layout_for to 8-bit grey.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;
    int channels = 1;
    bool bitmap = false;  // PBM: one bit or character per pixel, 1 meaning black
    bool plain = false;   // samples written as decimal text
};

// Netpbm allows '#' comments wherever white space may stand, in plain rasters too.
void skip_space_and_comments(ByteReader& reader) {
    while (const auto c = reader.peek()) {
        if (*c == '#') {
            // The line end is consumed with the comment. After "\r\n" the remaining '\n' is
            // skipped as white space on the next turn, and a comment cut off by the end of the
            // file simply ends both loops.
            while (const auto skipped = reader.u8()) {
                if (*skipped == '\n' || *skipped == '\r') {
                    break;
                }
            }
        } else if (is_space(*c)) {
            reader.u8();
        } else {
            return;
        }
    }
}

// Serves both header fields and plain samples. It stops in front of the first character that is
// not a digit and leaves it unread, which the separator test in read_pnm_header relies on.
Result<std::uint32_t> read_number(ByteReader& reader, std::string_view what) {
    skip_space_and_comments(reader);
    if (reader.at_end()) {
        return invalid("unexpected end of file reading the " + std::string(what));
    }
    std::uint64_t value = 0;
    int digits = 0;
    for (auto c = reader.peek(); c && is_digit(*c); c = reader.peek()) {
        value = value * 10 + (*c - '0');
        // Tested after every digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot wrap. 4294967296 is refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return invalid("the " + std::string(what) + " is out of range");
        }
        reader.u8();
        ++digits;
    }
    if (digits == 0) {
        return invalid("expected a number for the " + std::string(what));
    }
    return static_cast<std::uint32_t>(value);
}

Status check_maxval(std::uint32_t maxval) {
    if (maxval == 0 || maxval > 65535) {
        return invalid("the maximum value must be between 1 and 65535");
    }
    return {};
}

Result<Header> read_pnm_header(ByteReader& reader, char kind) {
    Header header;
    header.bitmap = kind == '1' || kind == '4';
    // The kinds are ordered characters: '1' to '3' are the plain forms of bitmap, grey and colour,
    // and '4' to '6' the raw forms in the same order.
    header.plain = kind <= '3';
    header.channels = kind == '3' || kind == '6' ? 3 : 1;
    header.width = LUMIPLOT_TRY(read_number(reader, "width"));
    header.height = LUMIPLOT_TRY(read_number(reader, "height"));
    if (!header.bitmap) {
        header.maxval = LUMIPLOT_TRY(read_number(reader, "maximum value"));
        LUMIPLOT_CHECK(check_maxval(header.maxval));
    }
    // Exactly one white-space character separates the header from a raw raster.
    const auto separator = reader.u8();
    if (!separator) {
        return invalid("unexpected end of file after the header");
    }
    if (!is_space(*separator)) {
        return invalid("the header is not followed by white space");
    }
    return header;
}

// Returns the line without its '\n' but moves the reader past it. A last line without '\n' is an
// error, since a raster has to follow the header.
Result<std::string_view> next_line(ByteReader& reader) {
    std::size_t length = 0;
    ByteReader look_ahead = reader;
    // An empty optional also differs from '\n', so the end of the file enters the loop body and is
    // reported there.
    for (auto c = look_ahead.u8(); c != '\n'; c = look_ahead.u8()) {
        if (!c) {
            return invalid("unexpected end of file in the header");
        }
        ++length;
    }
    // Cannot fail: the copied reader has just walked over these length + 1 bytes.
    const auto line = *reader.take(length + 1);
    return std::string_view(reinterpret_cast<const char*>(line.data()), length);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Accepts only a whole string of digits that fits 32 bits. "12x" fails because parsing stops
// before the end, and "-1" or an overflowing number because from_chars reports an error.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Channels of the tuple types that are pictures; others (CMYK, custom data) are not ours.
std::optional<int> channels_of_tuple_type(std::string_view tuple_type) {
    if (tuple_type == "BLACKANDWHITE" || tuple_type == "GRAYSCALE") {
        return 1;
    }
    if (tuple_type == "BLACKANDWHITE_ALPHA" || tuple_type == "GRAYSCALE_ALPHA") {
        return 2;
    }
    if (tuple_type == "RGB") {
        return 3;
    }
    if (tuple_type == "RGB_ALPHA") {
        return 4;
    }
    return std::nullopt;
}

// PAM: "KEY value" lines up to ENDHDR. In PAM black-and-white, 0 is black, as in grey.
Result<Header> read_pam_header(ByteReader& reader) {
    std::optional<std::uint32_t> width, height, depth, maxval;
    std::string tuple_type;
    for (;;) {
        const std::string_view line = trim(LUMIPLOT_TRY(next_line(reader)));
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Without a blank in the line find_first_of gives npos, which min turns into the line's
        // length: the key is then the whole line and the value is empty.
        const std::size_t key_end = std::min(line.find_first_of(" \t"), line.size());
        const std::string_view key = line.substr(0, key_end);
        const std::string_view value = trim(line.substr(key_end));
        // next_line has already consumed the newline after ENDHDR, so the reader stands on the
        // first raster byte and no separator is checked as it is for the other kinds.
        if (key == "ENDHDR") {
            break;
        }
        if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined with a space, while a repeated WIDTH, HEIGHT,
            // DEPTH or MAXVAL replaces the earlier value.
            tuple_type += (tuple_type.empty() ? "" : " ") + std::string(value);
            continue;
        }
        std::optional<std::uint32_t>* field = key == "WIDTH"    ? &width
                                              : key == "HEIGHT" ? &height
                                              : key == "DEPTH"  ? &depth
                                              : key == "MAXVAL" ? &maxval
                                                                : nullptr;
        if (field == nullptr) {
            return invalid("unknown PAM header line \"" + std::string(line) + "\"");
        }
        *field = parse_decimal(value);
        if (!*field) {
            return invalid("bad " + std::string(key) + " value \"" + std::string(value) + "\"");
        }
    }
    if (!width || !height || !depth || !maxval) {
        return invalid("the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    }
    LUMIPLOT_CHECK(check_maxval(*maxval));
    if (!tuple_type.empty()) {
        const std::optional<int> channels = channels_of_tuple_type(tuple_type);
        if (!channels) {
            return unsupported("tuple type " + tuple_type);
        }
        if (*channels != static_cast<int>(*depth)) {
            return invalid("DEPTH " + std::to_string(*depth) + " does not suit tuple type " +
                           tuple_type);
        }
    } else if (*depth == 0 || *depth > 4) {
        return unsupported("DEPTH " + std::to_string(*depth) + " without a tuple type");
    }
    return Header{*width, *height, *maxval, static_cast<int>(*depth), false, false};
}

// The tables are indexed by channels - 1, so channels must be from 1 to 4. The split at maxval 256
// has to match raw_bytes_per_sample and read_raster, or samples would be read or written at the
// wrong width.
PixelLayout layout_for(const Header& header) {
    constexpr PixelLayout eight[] = {PixelLayout::grey8, PixelLayout::grey_alpha8,
                                     PixelLayout::rgb8, PixelLayout::rgba8};
    constexpr PixelLayout sixteen[] = {PixelLayout::grey16, PixelLayout::grey_alpha16,
                                       PixelLayout::rgb16, PixelLayout::rgba16};
    return (header.maxval < 256 ? eight : sixteen)[header.channels - 1];
}

std::uint64_t raw_bytes_per_sample(const Header& header) {
    return header.maxval < 256 ? 1 : 2;
}

// The fewest raster bytes that could hold the image, checked before anything is allocated.
std::uint64_t least_raster_size(const Header& header) {
    const std::uint64_t samples = std::uint64_t{header.width} * header.height * header.channels;
    if (header.plain) {
        // Plain PBM pixels may touch, so one character each is enough. Other plain samples need at
        // least one digit each and a separator between neighbours: a 2 by 2 grey image takes 4 + 3
        // = 7 bytes. Zero samples would wrap around here, so decode_netpbm refuses zero sizes
        // first.
        return header.bitmap ? samples : 2 * samples - 1;
    }
    if (header.bitmap) {
        // Each raw PBM row is padded to whole bytes: 10 pixels take 2 bytes, so 3 such rows take
        // 6, not the 4 that 30 packed bits would need.
        return (std::uint64_t{header.width} + 7) / 8 * header.height;
    }
    return samples * raw_bytes_per_sample(header);
}

// Samples stretched to the full range of the layout, so maxval 15 gives 0 to 255.
template <class Sample>
Sample scale(std::uint32_t value, std::uint32_t maxval) {
    constexpr std::uint64_t full = std::numeric_limits<Sample>::max();
    if (maxval == full) {
        return static_cast<Sample>(value);
    }
    // Adding half of maxval rounds to the nearest value: 50 of 100 becomes (12750 + 50) / 100 =
    // 128 in 8 bits. The caller has checked that value does not exceed maxval, so the result fits
    // Sample.
    return static_cast<Sample>((value * full + maxval / 2) / maxval);
}

Status read_bitmap(ByteReader& reader, const Header& header, std::span<std::uint8_t> grey) {
    const std::size_t width = header.width;
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        if (header.plain) {
            for (std::size_t x = 0; x < width; ++x) {
                skip_space_and_comments(reader);
                // Read one character at a time, not with read_number, as "101" is three pixels
                // here. The end must be tested for each pixel because white space and comments can
                // use up the bytes counted by least_raster_size.
                const auto c = reader.u8();
                if (!c) {
                    return invalid("unexpected end of file in the pixel data");
                }
                if (*c != '0' && *c != '1') {
                    return invalid("a plain PBM pixel is neither 0 nor 1");
                }
                grey[i++] = *c == '1' ? 0 : 255;
            }
        } else {
            const auto row = *reader.take((width + 7) / 8);
            for (std::size_t x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit. Pixel 9 is in row[1], shifted right by 7
                // - 1 = 6.
                const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
                grey[i++] = black ? 0 : 255;
            }
        }
    }
    return {};
}

template <class Sample>
Status read_samples(ByteReader& reader, const Header& header, std::span<Sample> samples) {
    for (Sample& sample : samples) {
        std::uint32_t value = 0;
        if (header.plain) {
            value = LUMIPLOT_TRY(read_number(reader, "pixel data"));
        } else if (raw_bytes_per_sample(header) == 1) {
            // Raw samples are taken without an end test, here and in the two-byte case below,
            // because decode_netpbm has compared the remaining bytes with the exact raw size.
            // Calling this without that check would dereference an empty optional.
            value = *reader.u8();
        } else {
            value = load_be16(*reader.take(2), 0);
        }
        // Must come before scaling, which would otherwise give a number beyond the range of Sample
        // and cut it down to a wrong one.
        if (value > header.maxval) {
            return invalid("a sample exceeds the maximum value " + std::to_string(header.maxval));
        }
        sample = scale<Sample>(value, header.maxval);
    }
    return {};
}

// The sample type chosen here must agree with the layout from layout_for, with which the image was
// allocated.
Status read_raster(ByteReader& reader, const Header& header, Image& image) {
    if (header.bitmap) {
        return read_bitmap(reader, header, image.samples<std::uint8_t>());
    }
    if (header.maxval < 256) {
        return read_samples(reader, header, image.samples<std::uint8_t>());
    }
    return read_samples(reader, header, image.samples<std::uint16_t>());
}

}  // namespace

// A file may hold several images one after another; the first is the one returned.
Result<Image> decode_netpbm(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    ByteReader reader(file);
    const auto magic = reader.take(2);
    if (!magic || (*magic)[0] != 'P' || (*magic)[1] < '1' || (*magic)[1] > '7') {
        return invalid("the file does not start with a signature from P1 to P7");
    }
    const char kind = static_cast<char>((*magic)[1]);
    const Header header = kind == '7' ? LUMIPLOT_TRY(read_pam_header(reader))
                                      : LUMIPLOT_TRY(read_pnm_header(reader, kind));
    if (header.width == 0 || header.height == 0) {
        return invalid("width or height is zero");
    }
    const PixelLayout layout = layout_for(header);
    // The budget is tested before the file length, so a header with huge dimensions is refused for
    // its size and not as a truncated file.
    LUMIPLOT_CHECK(check_pixel_budget(header.width, header.height, layout, limits));
    // Exact for raw rasters but only a lower bound for plain ones, whose readers still watch for
    // the end. Surplus bytes are accepted.
    if (reader.remaining() < least_raster_size(header)) {
        return invalid("unexpected end of file in the pixel data");
    }
    Image image = LUMIPLOT_TRY(allocate_decoded(header.width, header.height, layout, limits));
    LUMIPLOT_CHECK(read_raster(reader, header, image));
    return image;
}

}  // namespace lumiplot
