// Radiance HDR by hand: no Debian library reads it alone, and the format is a text header over
// run-length RGBE scanlines. Pixels come out as RGB float.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid Radiance HDR image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported Radiance HDR image: " + std::string(feature));
}

// Finds the newline on a copy of the reader, so the caller's reader moves only once a whole line
// is known to be there. The result is a view without the line ending, not a copy.
Result<std::string_view> next_line(ByteReader& reader) {
    ByteReader look_ahead = reader;
    std::size_t length = 0;
    // At the end of the data c is empty, which also compares unequal to a newline, so the loop
    // body is entered and reports the fault.
    for (auto c = look_ahead.u8(); c != '\n'; c = look_ahead.u8()) {
        if (!c) {
            return invalid("unexpected end of file in the header");
        }
        ++length;
    }
    // Cannot come back empty: the look-ahead has just passed over these bytes. The extra one is
    // the newline.
    const auto line = *reader.take(length + 1);
    std::string_view text(reinterpret_cast<const char*>(line.data()), length);
    if (text.ends_with('\r')) {
        text.remove_suffix(1);  // written on Windows
    }
    return text;
}

// Scanlines run along the major axis; the signs say in which direction each axis is stored.
// The usual "-Y height +X width" stores rows top to bottom, left to right.
struct Resolution {
    bool rows_are_scanlines = true;
    bool scanlines_reversed = false;  // stored from the last row (or column) to the first
    bool pixels_reversed = false;     // within a scanline, from the far end
    std::uint32_t scanlines = 0;
    std::uint32_t scanline_length = 0;

    std::uint32_t width() const { return rows_are_scanlines ? scanline_length : scanlines; }
    std::uint32_t height() const { return rows_are_scanlines ? scanlines : scanline_length; }
};

// Digits only, with no sign or spaces. Nine digits at most keep the value below 2^32, so the sum
// cannot overflow. Zero is accepted here and refused in decode_hdr.
std::optional<std::uint32_t> parse_count(std::string_view text) {
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// Splits the line into four words: axis, count, axis, count. "-Y 512 +X 768" gives 512 scanlines
// of 768 pixels, nothing reversed; "+X 768 -Y 512" gives 768 scanlines of 512 pixels, each a
// column, and the same 768 by 512 image.
std::optional<Resolution> parse_resolution(std::string_view line) {
    std::string_view words[4];
    for (auto& word : words) {
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        // Without a further space find returns npos, and the min turns that into the rest of the
        // line. Words missing from a short line stay empty and fail the tests below.
        const std::size_t end = std::min(line.find(' '), line.size());
        word = line.substr(0, end);
        line.remove_prefix(end);
    }
    const auto axis_ok = [](std::string_view axis) {
        return axis.size() == 2 && (axis[0] == '-' || axis[0] == '+') &&
               (axis[1] == 'X' || axis[1] == 'Y');
    };
    const auto major = parse_count(words[1]);
    const auto minor = parse_count(words[3]);
    // The axis checks come first because comparing the two letters indexes into both words. Equal
    // letters would leave one dimension unknown, and anything after the fourth word, even a space,
    // is refused.
    if (!axis_ok(words[0]) || !axis_ok(words[2]) || words[0][1] == words[2][1] || !major ||
        !minor || !line.empty()) {
        return std::nullopt;
    }
    // Y grows upwards in Radiance, so -Y runs from the top row down.
    const auto reversed = [](std::string_view axis) {
        return axis[1] == 'Y' ? axis[0] == '+' : axis[0] == '-';
    };
    return Resolution{words[0][1] == 'Y', reversed(words[0]), reversed(words[2]), *major, *minor};
}

// Leaves the reader at the first byte of pixel data. A blank line ends the variables and the
// resolution line follows it.
Result<Resolution> read_header(ByteReader& reader) {
    const std::string_view magic = LUMIPLOT_TRY(next_line(reader));
    if (!magic.starts_with("#?")) {
        return invalid("missing \"#?RADIANCE\" signature");
    }
    for (;;) {
        const std::string_view line = LUMIPLOT_TRY(next_line(reader));
        if (line.empty()) {
            break;
        }
        // Other variables are passed over without effect, and a header with no FORMAT line is read
        // as RGBE.
        if (line.starts_with("FORMAT=")) {
            const std::string_view format = line.substr(7);
            if (format == "32-bit_rle_xyze") {
                return unsupported("XYZE colour is not supported");
            }
            if (format != "32-bit_rle_rgbe") {
                return invalid("unknown pixel format " + std::string(format));
            }
        }
    }
    const std::string_view size_line = LUMIPLOT_TRY(next_line(reader));
    const std::optional<Resolution> resolution = parse_resolution(size_line);
    if (!resolution) {
        return invalid("bad resolution line \"" + std::string(size_line) + "\"");
    }
    return *resolution;
}

std::unexpected<std::string> truncated() {
    return invalid("unexpected end of file in the pixel data");
}

// Each of the four components run-length coded by itself: a count above 128 repeats one byte.
Status read_component_runs(ByteReader& reader, std::span<std::uint8_t> rgbe) {
    const std::size_t length = rgbe.size() / 4;
    for (std::size_t component = 0; component < 4; ++component) {
        std::size_t x = 0;
        while (x < length) {
            const auto count_byte = reader.u8();
            if (!count_byte) {
                return truncated();
            }
            // 131 means one byte repeated 3 times and 3 means three literal bytes; 128 itself is
            // still a literal count.
            const bool is_run = *count_byte > 128;
            const std::size_t count = is_run ? *count_byte - 128u : *count_byte;
            // Checked before any byte is written. A count of zero would not move x, and a larger
            // one than the rest of the scanline would write outside rgbe.
            if (count == 0 || count > length - x) {
                return invalid("a run passes the end of a scanline");
            }
            const auto bytes = reader.take(is_run ? 1 : count);
            if (!bytes) {
                return truncated();
            }
            for (std::size_t i = 0; i < count; ++i, ++x) {
                rgbe[x * 4 + component] = (*bytes)[is_run ? 0 : i];
            }
        }
    }
    return {};
}

// Flat pixels, where the older coding marks a repeat of the previous pixel with 1, 1, 1, n;
// consecutive repeats multiply the count by 256.
Status read_flat_or_old_runs(ByteReader& reader, std::span<std::uint8_t> rgbe) {
    const std::size_t length = rgbe.size() / 4;
    int shift = 0;
    for (std::size_t x = 0; x < length;) {
        const auto pixel = reader.take(4);
        if (!pixel) {
            return truncated();
        }
        const auto& p = *pixel;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            // Each further repeat in a row weighs 256 times more: 1, 1, 1, 5 followed by 1, 1, 1,
            // 2 repeats the pixel 5 + 512 = 517 times.
            const std::uint64_t count = std::uint64_t{p[3]} << shift;
            // A repeat needs an earlier pixel in the same scanline to copy. The limit on shift
            // allows three repeats in a row, which also ends a chain of zero counts that never
            // moves x.
            if (x == 0 || shift > 16 || count > length - x) {
                return invalid("a repeat run does not fit its scanline");
            }
            for (std::uint64_t i = 0; i < count; ++i, ++x) {
                std::copy_n(&rgbe[(x - 1) * 4], 4, &rgbe[x * 4]);
            }
            shift += 8;
        } else {
            std::copy_n(p.begin(), 4, &rgbe[x * 4]);
            ++x;
            shift = 0;
        }
    }
    return {};
}

// Picks the coding for each scanline by itself. The first four bytes are read on a copy of the
// reader, because in a flat scanline they are already the first pixel and must still be there for
// read_flat_or_old_runs.
Status read_scanline(ByteReader& reader, std::span<std::uint8_t> rgbe) {
    const std::size_t length = rgbe.size() / 4;
    ByteReader look_ahead = reader;
    const auto start = look_ahead.take(4);
    const bool component_runs = length >= 8 && length < 0x8000 && start && (*start)[0] == 2 &&
                                (*start)[1] == 2 && ((*start)[2] & 0x80) == 0;
    if (!component_runs) {
        return read_flat_or_old_runs(reader, rgbe);
    }
    // The marker's last two bytes hold the length, high byte first: 3 and 0 mean 768. Once the
    // marker is recognised, a mismatch is an error and does not fall back to flat pixels.
    if (((*start)[2] << 8 | (*start)[3]) != static_cast<int>(length)) {
        return invalid("a scanline's length does not match the image width");
    }
    reader.skip(4);
    return read_component_runs(reader, rgbe);
}

// 2^(e - 136) for every shared exponent e: a mantissa of 128 with exponent 129 is 1.0. A table,
// because ldexp per sample costs more than the rest of the decoding.
const std::array<float, 256>& exponent_scales() {
    static const std::array<float, 256> scales = [] {
        std::array<float, 256> table{};
        for (int e = 1; e < 256; ++e) {
            table[e] = std::ldexp(1.0f, e - 136);
        }
        return table;
    }();
    return scales;
}

// Turns one decoded scanline into floats at its place in the image. s is the position across
// scanlines and p the one along them, both after undoing reversal: with 4 scanlines reversed, the
// first one read goes to position 3. When scanlines are columns, s becomes x and p becomes y.
void place_scanline(std::span<const std::uint8_t> rgbe, std::uint32_t scanline,
                    const Resolution& resolution, Image& image) {
    const std::span<float> samples = image.samples<float>();
    const std::array<float, 256>& scales = exponent_scales();
    const std::uint32_t s =
        resolution.scanlines_reversed ? resolution.scanlines - 1 - scanline : scanline;
    for (std::uint32_t i = 0; i < resolution.scanline_length; ++i) {
        const std::uint32_t p = resolution.pixels_reversed ? resolution.scanline_length - 1 - i : i;
        const std::uint32_t x = resolution.rows_are_scanlines ? p : s;
        const std::uint32_t y = resolution.rows_are_scanlines ? s : p;
        // Widened before multiplying, so that the sample index of a large image is not cut to 32
        // bits.
        float* out = &samples[(std::size_t{y} * image.width() + x) * 3];
        const std::uint8_t* in = &rgbe[std::size_t{i} * 4];
        const float scale = scales[in[3]];  // 0 for exponent 0, which means black
        for (int c = 0; c < 3; ++c) {
            out[c] = in[c] * scale;
        }
    }
}

}  // namespace

Result<Image> decode_hdr(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    ByteReader reader(file);
    const Resolution resolution = LUMIPLOT_TRY(read_header(reader));
    const std::uint32_t width = resolution.width();
    const std::uint32_t height = resolution.height();
    if (width == 0 || height == 0) {
        return invalid("width or height is zero");
    }
    LUMIPLOT_CHECK(check_pixel_budget(width, height, PixelLayout::rgb_f32, limits));
    // A scanline takes at least one pixel and a repeat, checked before anything is allocated.
    const std::size_t least_scanline = resolution.scanline_length == 1 ? 4 : 8;
    // Dividing the remaining bytes avoids a product that might overflow. At 2 or more pixels a
    // scanline, 1000 scanlines need at least 8000 bytes.
    if (reader.remaining() / least_scanline < resolution.scanlines) {
        return truncated();
    }
    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, PixelLayout::rgb_f32, limits));
    // One buffer serves all scanlines: read_scanline either fills the whole of it or fails, so
    // nothing of the previous scanline reaches the image.
    std::vector<std::uint8_t> rgbe(std::size_t{resolution.scanline_length} * 4);
    for (std::uint32_t scanline = 0; scanline < resolution.scanlines; ++scanline) {
        LUMIPLOT_CHECK(read_scanline(reader, rgbe));
        place_scanline(rgbe, scanline, resolution, image);
    }
    return image;
}

}  // namespace lumiplot
