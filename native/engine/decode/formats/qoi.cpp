// QOI by hand: Debian's reference qoi.h allocates the pixels before we can check their size and
// cannot tell a truncated or damaged stream from a whole one (it repeats the last pixel).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

// Turns a QOI file held in memory into an Image, refusing a header whose claims break the limits
// or outrun the data before pixels are allocated. After that, one loop fills the image sample by
// sample: it either repeats the current pixel or has the next chunk change it. The current pixel,
// the table of seen pixels and the count of owed repeats live in that loop and are passed by
// reference to the chunk decoder. A stream is accepted once the image is full, no repeat is owed
// and the end marker comes next.
constexpr std::size_t header_size = 14;
constexpr std::array<std::uint8_t, 8> end_marker{0, 0, 0, 0, 0, 0, 0, 1};

// These two are whole byte values that also match the 0xc0 pattern of a run, so they must be
// tested before the two-bit tags.
constexpr std::uint8_t op_rgb = 0xfe;
constexpr std::uint8_t op_rgba = 0xff;
constexpr std::uint8_t op_mask = 0xc0;
constexpr std::uint8_t op_index = 0x00;
constexpr std::uint8_t op_diff = 0x40;
constexpr std::uint8_t op_luma = 0x80;
// A run stores its length less one in six bits, but 62 and 63 would spell op_rgb and op_rgba,
// which leaves 61 + 1 = 62 as the longest.
constexpr std::uint64_t max_run = 62;

std::unexpected<std::string> qoi_error(const std::string& fault) {
    return failure("Invalid QOI image: " + fault);
}

std::uint32_t big_endian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

// The stream starts from opaque black; the table of seen pixels from transparent black.
constexpr Pixel first_pixel{0, 0, 0, 255};

// The sum is done in int, so it does not wrap at 8 bits: opaque black gives 255 * 11 = 2805, slot
// 53.
std::size_t index_position(const Pixel& p) {
    return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64;
}

// Walks the chunks; every read is checked against the end of the data.
class ChunkReader {
  public:
    explicit ChunkReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool has(std::size_t count) const { return data_.size() - position_ >= count; }
    // Does no check of its own: has() must have covered this byte, which also keeps the
    // subtraction in has() from wrapping.
    std::uint8_t next() { return data_[position_++]; }
    std::span<const std::uint8_t> rest() const { return data_.subspan(position_); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

// Decodes one chunk into pixel, or says how the data is damaged. run counts the repeats still owed.
Status next_pixel(ChunkReader& reader, std::array<Pixel, 64>& seen, Pixel& pixel,
                  std::uint32_t& run) {
    if (!reader.has(1)) {
        return qoi_error("the data ends before the last pixel");
    }
    const std::uint8_t tag = reader.next();
    // Counted up front so that one check covers the reads in the branches below; index, diff and
    // run chunks are the tag alone.
    const std::size_t operands = tag == op_rgba               ? 4
                                 : tag == op_rgb              ? 3
                                 : (tag & op_mask) == op_luma ? 1
                                                              : 0;
    if (!reader.has(operands)) {
        return qoi_error("the data ends before the last pixel");
    }
    if (tag == op_rgb || tag == op_rgba) {
        pixel.r = reader.next();
        pixel.g = reader.next();
        pixel.b = reader.next();
        // An op_rgb chunk keeps the alpha of the pixel before it.
        if (tag == op_rgba) {
            pixel.a = reader.next();
        }
    } else if ((tag & op_mask) == op_index) {
        // The top two bits are 0 here, so the tag itself is a slot from 0 to 63.
        pixel = seen[tag];
    } else if ((tag & op_mask) == op_diff) {
        // Each two-bit field means -2 to 1, and the cast wraps the sum modulo 256: 0 with a field
        // of 0 becomes 254.
        pixel.r = static_cast<std::uint8_t>(pixel.r + ((tag >> 4) & 3) - 2);
        pixel.g = static_cast<std::uint8_t>(pixel.g + ((tag >> 2) & 3) - 2);
        pixel.b = static_cast<std::uint8_t>(pixel.b + (tag & 3) - 2);
    } else if ((tag & op_mask) == op_luma) {
        // Red and blue move relative to green: tag 0xa5 gives green +5, and a second byte of 0x9c
        // then gives red 5 - 8 + 9 = +6 and blue 5 - 8 + 12 = +9.
        const int green = (tag & 0x3f) - 32;
        const std::uint8_t second = reader.next();
        pixel.r = static_cast<std::uint8_t>(pixel.r + green - 8 + (second >> 4));
        pixel.g = static_cast<std::uint8_t>(pixel.g + green);
        pixel.b = static_cast<std::uint8_t>(pixel.b + green - 8 + (second & 0x0f));
    } else {  // run
        run = tag & 0x3f;
    }
    // Stored after a run too: a run that opens the stream is what puts the starting black into the
    // table.
    seen[index_position(pixel)] = pixel;
    return {};
}

Status decode_chunks(std::span<const std::uint8_t> data, Image& image) {
    ChunkReader reader(data);
    std::array<Pixel, 64> seen{};
    Pixel pixel = first_pixel;
    std::uint32_t run = 0;
    const int channels = image.channels();
    const std::span<std::uint8_t> out = image.samples<std::uint8_t>();
    for (std::size_t offset = 0; offset < out.size(); offset += channels) {
        if (run > 0) {
            --run;
        } else {
            LUMIPLOT_CHECK(next_pixel(reader, seen, pixel, run));
        }
        // Alpha is tracked even for three channels, where it is not written out but still counts
        // in index_position.
        const std::array<std::uint8_t, 4> samples{pixel.r, pixel.g, pixel.b, pixel.a};
        std::copy_n(samples.begin(), channels, out.begin() + offset);
    }
    if (run > 0) {
        return qoi_error("a run goes past the last pixel");
    }
    // The size test must come first, as std::equal would read eight bytes regardless. Bytes after
    // the marker are ignored.
    const std::span<const std::uint8_t> rest = reader.rest();
    if (rest.size() < end_marker.size() ||
        !std::equal(end_marker.begin(), end_marker.end(), rest.begin())) {
        return qoi_error("the end marker is missing");
    }
    return {};
}

}  // namespace

Result<Image> decode_qoi(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    if (file.size() < header_size) {
        return qoi_error("the file is too short for its header");
    }
    if (std::memcmp(file.data(), "qoif", 4) != 0) {
        return qoi_error("incorrect header magic");
    }
    const std::uint32_t width = big_endian32(&file[4]);
    const std::uint32_t height = big_endian32(&file[8]);
    const std::uint8_t channels = file[12];
    const std::uint8_t colour_space = file[13];
    if (width == 0 || height == 0) {
        return qoi_error("zero width or height");
    }
    if (channels != 3 && channels != 4) {
        return qoi_error("unsupported channel count " + std::to_string(channels));
    }
    if (colour_space > 1) {
        return qoi_error("unknown colour space " + std::to_string(colour_space));
    }
    const PixelLayout layout = channels == 4 ? PixelLayout::rgba8 : PixelLayout::rgb8;
    LUMIPLOT_CHECK(check_pixel_budget(width, height, layout, limits));
    // One chunk byte gives at most 62 pixels: a header that claims more than the data can
    // hold is refused before its pixels are allocated.
    if ((file.size() - header_size) * max_run < std::uint64_t{width} * height) {
        // This bound is loose, since few chunks are full runs; data that falls short later is
        // caught by next_pixel.
        return qoi_error("the data ends before the last pixel");
    }
    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, layout, limits));
    LUMIPLOT_CHECK(decode_chunks(file.subspan(header_size), image));
    return image;
}

}  // namespace lumiplot
