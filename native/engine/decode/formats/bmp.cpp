// BMP by hand: Debian's BMP readers come inside large toolkits, and the format is a header, a
// palette or bit masks, and raw or run-length rows. ICO entries reuse it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/channel_mask.hpp"
#include "engine/decode/formats/decoders.hpp"
#include "engine/decode/formats/icon_bitmap.hpp"

namespace lumiplot {

namespace {

std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid BMP image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported BMP image: " + std::string(feature));
}

constexpr std::size_t file_header_size = 14;
constexpr std::size_t core_header_size = 12;

// Dib keeps the raw number from the header instead of this type, so an unknown value survives
// until check_compression refuses it.
enum Compression : std::uint32_t {
    uncompressed = 0,
    rle8 = 1,
    rle4 = 2,
    bit_fields = 3,
    jpeg = 4,
    png = 5,
    alpha_bit_fields = 6,
};

struct Rgb {
    std::uint8_t red, green, blue;
};

// What parse_dib learns from the headers. Once it succeeds, width and height are at least 1 and
// bits is a supported depth. The offsets count from the start of the span given to parse_dib, not
// from the information header.
struct Dib {
    std::uint32_t header_size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // of the picture, without an icon's AND mask
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = uncompressed;
    std::array<ChannelMask, 4> masks{};  // red, green, blue, alpha
    std::vector<Rgb> palette;
    std::size_t palette_offset = 0;  // just after the header and masks
    std::size_t end = 0;             // just after the palette

    bool indexed() const { return bits <= 8; }
    bool has_alpha() const { return masks[3].width > 0; }
    // Rows are padded to a multiple of 4 bytes. A 24-bit row of 3 pixels has 72 bits, so (72 + 31)
    // / 32 * 4 gives 12 bytes, of which row_bytes counts 9.
    std::size_t row_stride() const { return (std::size_t{width} * bits + 31) / 32 * 4; }
    std::size_t row_bytes() const { return (std::size_t{width} * bits + 7) / 8; }
};

bool known_header_size(std::uint32_t size) {
    constexpr std::array sizes{12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u};
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

bool is_os2_header(std::uint32_t size) {
    return size == 16 || size == 64;
}

// Runs before the depth check, so bits may still be any number here. Once this succeeds,
// run-length data has exactly 8 or 4 bits per pixel, and RunLengthExpander relies on that.
Status check_compression(const Dib& dib) {
    switch (dib.compression) {
        case uncompressed:
            return {};
        case rle8:
        case rle4:
            if (dib.bits != (dib.compression == rle8 ? 8 : 4)) {
                return invalid("run-length compression does not suit " + std::to_string(dib.bits) +
                               " bits per pixel");
            }
            if (dib.top_down) {
                return invalid("a run-length image cannot be stored top-down");
            }
            return {};
        case bit_fields:
        case alpha_bit_fields:
            if (is_os2_header(dib.header_size)) {
                return unsupported("OS/2 Huffman compression is not supported");
            }
            if (dib.bits != 16 && dib.bits != 32) {
                return invalid("bit masks do not suit " + std::to_string(dib.bits) +
                               " bits per pixel");
            }
            return {};
        case jpeg:
            return unsupported(is_os2_header(dib.header_size)
                                   ? "OS/2 run-length 24-bit compression is not supported"
                                   : "embedded JPEG data is not supported");
        case png:
            return unsupported("embedded PNG data is not supported");
        default:
            return invalid("unknown compression " + std::to_string(dib.compression));
    }
}

// Fills dib.masks for 16-bit and 32-bit pixels, from the file or from defaults; other depths get
// four empty masks and so no alpha. Must run before read_palette, because masks outside the header
// push the palette back.
Status read_masks(std::span<const std::uint8_t> file, std::size_t dib_offset, Dib& dib, bool icon) {
    std::array<std::uint32_t, 4> masks{};
    if (dib.compression == bit_fields || dib.compression == alpha_bit_fields) {
        // A 40-byte header is followed by the masks; longer headers hold them.
        const std::size_t count = dib.compression == alpha_bit_fields ? 4 : 3;
        const bool outside = dib.header_size == 40;
        const std::size_t at = dib_offset + 40;
        if (outside && !range_inside(at, count * 4, file.size())) {
            return invalid("unexpected end of file in the colour masks");
        }
        // A 52-byte header ends after three masks (40 + 12), so the fourth is read only from 56
        // bytes on. A longer header's alpha mask therefore counts even with plain bit_fields.
        const std::size_t held = outside ? count : dib.header_size >= 56 ? 4 : 3;
        for (std::size_t i = 0; i < held; ++i) {
            masks[i] = load_le32(file, at + 4 * i);
        }
        if (outside) {
            dib.end += count * 4;
        }
    } else if (dib.bits == 16) {
        masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (dib.bits == 32) {
        // The fourth byte is reserved in a plain bitmap and alpha in an icon.
        masks = {0xFF0000, 0xFF00, 0xFF, icon ? 0xFF000000u : 0u};
    }
    // A channel may be as wide as the pixel; one wider than 16 bits is scaled down into a
    // 16-bit sample.
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const std::optional<ChannelMask> mask = ChannelMask::of(masks[i], 32);
        if (!mask) {
            return unsupported("colour masks must be single runs of bits");
        }
        dib.masks[i] = *mask;
    }
    return {};
}

// Moves dib.end past the palette, which fixes where the pixels are expected. A palette that comes
// with deeper pixels is skipped but not kept. The depth must already be checked, since it serves
// as a shift count.
Status read_palette(std::span<const std::uint8_t> file, std::uint32_t colours_used, Dib& dib) {
    const std::size_t entry_size = dib.header_size == core_header_size ? 3 : 4;
    std::size_t entries = colours_used;
    if (dib.indexed()) {
        if (entries == 0) {
            entries = std::size_t{1} << dib.bits;
        }
        if (entries > 256) {
            return invalid(std::to_string(entries) + " palette entries");
        }
    } else if (entries > 256) {
        entries = 0;  // a hint for paletted displays that no one writes this large
    }
    dib.palette_offset = dib.end;
    if (!range_inside(dib.end, entries * entry_size, file.size())) {
        return invalid("unexpected end of file in the palette");
    }
    if (dib.indexed()) {
        // A file may declare more entries than its pixels can address: with 4 bits and 256
        // entries, 16 are kept, yet end still moves by all 256 so that the pixels are found behind
        // them.
        const std::size_t used = std::min(entries, std::size_t{1} << dib.bits);
        for (std::size_t i = 0; i < used; ++i) {
            const std::size_t at = dib.end + i * entry_size;
            dib.palette.push_back(Rgb{file[at + 2], file[at + 1], file[at]});
        }
    }
    dib.end += entries * entry_size;
    return {};
}

// Reads header, masks and palette in file order, each step starting where the last left dib.end.
// The header's full size is checked against the file before its fields are read, which keeps the
// fixed offsets below in range.
Result<Dib> parse_dib(std::span<const std::uint8_t> file, std::size_t offset, bool icon) {
    if (!range_inside(offset, 4, file.size())) {
        return invalid("unexpected end of file in the header");
    }
    Dib dib;
    dib.header_size = load_le32(file, offset);
    if (!known_header_size(dib.header_size)) {
        return invalid("unknown information header size " + std::to_string(dib.header_size));
    }
    if (!range_inside(offset, dib.header_size, file.size())) {
        return invalid("unexpected end of file in the header");
    }
    // Sixty-four bits, so that negating the lowest 32-bit height, -2147483648, does not overflow.
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t colours_used = 0;
    if (dib.header_size == core_header_size) {
        width = load_le16(file, offset + 4);
        height = load_le16(file, offset + 6);
        dib.bits = load_le16(file, offset + 10);
    } else {
        width = static_cast<std::int32_t>(load_le32(file, offset + 4));
        height = static_cast<std::int32_t>(load_le32(file, offset + 8));
        dib.bits = load_le16(file, offset + 14);
        if (dib.header_size >= 40) {
            dib.compression = load_le32(file, offset + 16);
            colours_used = load_le32(file, offset + 32);
        }
    }
    dib.top_down = height < 0;
    height = std::abs(height);
    if (icon) {
        height /= 2;  // the AND mask's rows are counted too
    }
    // Tested after the halving, so an icon that declares a height of 1 is refused too. Later code
    // counts on a height of at least 1 when it subtracts 1 from it.
    if (width <= 0 || height == 0) {
        return invalid("width or height is zero or negative");
    }
    dib.width = static_cast<std::uint32_t>(width);
    dib.height = static_cast<std::uint32_t>(height);
    // Before the depth: embedded JPEG and PNG data declare none.
    LUMIPLOT_CHECK(check_compression(dib));
    constexpr std::array depths{1, 2, 4, 8, 16, 24, 32};
    if (std::find(depths.begin(), depths.end(), dib.bits) == depths.end()) {
        return invalid(std::to_string(dib.bits) + " bits per pixel");
    }
    dib.end = offset + dib.header_size;
    LUMIPLOT_CHECK(read_masks(file, offset, dib, icon));
    LUMIPLOT_CHECK(read_palette(file, colours_used, dib));
    return dib;
}

// An index past the palette shows as black, which is itself grey, so a grey layout loses nothing
// even then.
bool grey_palette(const std::vector<Rgb>& palette) {
    return std::all_of(palette.begin(), palette.end(), [](const Rgb& entry) {
        return entry.red == entry.green && entry.green == entry.blue;
    });
}

// Icons get rgba8 whatever they store, because apply_and_mask may write their alpha later.
// Otherwise a single mask wider than 8 bits moves all channels to 16 bits: masks of 10, 10, 10 and
// 2 bits give rgba16.
PixelLayout layout_for(const Dib& dib, bool icon) {
    if (icon) {
        return PixelLayout::rgba8;
    }
    if (dib.indexed()) {
        return grey_palette(dib.palette) ? PixelLayout::grey8 : PixelLayout::rgb8;
    }
    if (dib.bits == 24) {
        return PixelLayout::rgb8;
    }
    const bool wide = std::any_of(dib.masks.begin(), dib.masks.end(), [](const ChannelMask& mask) {
        return mask.wider_than_eight_bits();
    });
    if (wide) {
        return dib.has_alpha() ? PixelLayout::rgba16 : PixelLayout::rgb16;
    }
    return dib.has_alpha() ? PixelLayout::rgba8 : PixelLayout::rgb8;
}

// For grey, red stands for all three colours, since layout_for picks that layout only when the
// palette's components are equal. With three channels alpha is dropped.
template <class Sample>
void put(std::span<Sample> out, std::size_t x, int channels, Sample red, Sample green, Sample blue,
         Sample alpha) {
    Sample* pixel = &out[x * channels];
    if (channels <= 2) {
        pixel[0] = red;  // a grey palette
        return;
    }
    pixel[0] = red;
    pixel[1] = green;
    pixel[2] = blue;
    if (channels == 4) {
        pixel[3] = alpha;
    }
}

// An index past the end of the palette shows as black, as browsers show it.
void convert_indexed_row(std::span<const std::uint8_t> stored, int bits,
                         const std::vector<Rgb>& palette, std::span<std::uint8_t> out,
                         int channels) {
    const std::size_t width = out.size() / channels;
    const unsigned index_mask = (1u << bits) - 1;
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t bit = x * bits;
        // The leftmost pixel sits in the highest bits. With 4-bit pixels, x = 3 gives bit 12, so
        // byte 1 is shifted by 8 - 4 - 4 = 0 and the mask keeps its low half.
        const unsigned index = stored[bit / 8] >> (8 - bits - bit % 8) & index_mask;
        const Rgb entry = index < palette.size() ? palette[index] : Rgb{0, 0, 0};
        put<std::uint8_t>(out, x, channels, entry.red, entry.green, entry.blue, 255);
    }
}

// Handles pixels that carry their own colour: 24-bit ones as blue, green and red bytes, the others
// as little-endian numbers cut up by the masks. Without an alpha mask the pixel is opaque.
template <class Sample>
void convert_packed_row(std::span<const std::uint8_t> stored, const Dib& dib, std::span<Sample> out,
                        int channels) {
    const std::size_t width = out.size() / channels;
    constexpr Sample opaque = std::numeric_limits<Sample>::max();
    for (std::size_t x = 0; x < width; ++x) {
        if (dib.bits == 24) {
            const std::uint8_t* bgr = &stored[x * 3];
            put<Sample>(out, x, channels, bgr[2], bgr[1], bgr[0], opaque);
            continue;
        }
        const std::uint32_t pixel =
            dib.bits == 16 ? load_le16(stored, x * 2) : load_le32(stored, x * 4);
        const auto& masks = dib.masks;
        put<Sample>(out, x, channels, masks[0].extract<Sample>(pixel),
                    masks[1].extract<Sample>(pixel), masks[2].extract<Sample>(pixel),
                    dib.has_alpha() ? masks[3].extract<Sample>(pixel) : opaque);
    }
}

template <class Sample>
void convert_rows(std::span<const std::uint8_t> file, std::size_t offset, const Dib& dib,
                  Image& image) {
    const int channels = image.channels();
    for (std::uint32_t row = 0; row < dib.height; ++row) {
        // The stride leads from row to row, but only row_bytes are taken, since a full stride
        // could run past the end of the file on the last row. The caller must have checked that
        // the rows lie in the file.
        const auto stored = file.subspan(offset + row * dib.row_stride(), dib.row_bytes());
        const std::uint32_t y = dib.top_down ? row : dib.height - 1 - row;
        // Palette pictures get only 8-bit layouts, so the 16-bit instantiation leaves this branch
        // out; convert_indexed_row would not accept its samples.
        if constexpr (std::is_same_v<Sample, std::uint8_t>) {
            if (dib.indexed()) {
                convert_indexed_row(stored, dib.bits, dib.palette, image.row<std::uint8_t>(y),
                                    channels);
                continue;
            }
        }
        convert_packed_row<Sample>(stored, dib, image.row<Sample>(y), channels);
    }
}

// Run-length data expands to 8-bit palette indices, bottom row first. Pixels that the data
// skips over keep index 0.
class RunLengthExpander {
  public:
    // One byte per pixel for RLE4 as well as RLE8. decode_pixels has checked the pixel budget by
    // now, which bounds this buffer too. The reference means that dib must outlive the expander.
    RunLengthExpander(const Dib& dib) : dib_(dib), indices_(std::size_t{dib.width} * dib.height) {}

    std::span<const std::uint8_t> row(std::uint32_t stored_row) const {
        return std::span(indices_).subspan(std::size_t{stored_row} * dib_.width, dib_.width);
    }

    // Commands are pairs of bytes. A first byte above 0 repeats the second that many times; after
    // a 0, the second is an escape (0, 1 or 2) or, from 3 on, a count of literal pixels. y_ counts
    // stored rows, so 0 is the bottom of the picture.
    Status expand(ByteReader reader) {
        for (;;) {
            const auto pair = reader.take(2);
            if (!pair) {
                if (y_ >= dib_.height) {
                    return {};  // every row was written; only the end marker is missing
                }
                return invalid("unexpected end of file in the run-length data");
            }
            const std::uint8_t count = (*pair)[0];
            const std::uint8_t value = (*pair)[1];
            if (count > 0) {
                // For RLE4 the byte holds two indices that alternate: count 5 with value 0x12
                // writes 1, 2, 1, 2, 1.
                const std::uint8_t two[] = {value, value};
                LUMIPLOT_CHECK(write(two, count));
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x_ = 0;
                    ++y_;
                    break;
                case 1:  // end of bitmap
                    return {};
                case 2: {
                    const auto delta = reader.take(2);
                    if (!delta) {
                        return invalid("unexpected end of file in the run-length data");
                    }
                    x_ += (*delta)[0];
                    y_ += (*delta)[1];
                    // Equality is allowed: a move may end just past the last column or row, and
                    // write refuses the row if pixels follow there. Keeping x_ at or below the
                    // width is what lets write subtract it.
                    if (x_ > dib_.width || y_ > dib_.height) {
                        return invalid("a run-length move leaves the image");
                    }
                    break;
                }
                default: {
                    // Literals are padded to an even number of bytes: 5 RLE4 pixels need 3 bytes,
                    // but 4 are taken so that the next pair starts in the right place.
                    const std::size_t bytes = dib_.bits == 8 ? value : (value + 1u) / 2;
                    const auto literal = reader.take((bytes + 1) / 2 * 2);
                    if (!literal) {
                        return invalid("unexpected end of file in the run-length data");
                    }
                    LUMIPLOT_CHECK(write(literal->first(bytes), value));
                }
            }
        }
    }

  private:
    // count indices taken in turn from source: bytes for RLE8, high then low nibbles for RLE4.
    // Pixels past the end of the row are dropped: ImageMagick writes each row's padding byte
    // as an extra pixel.
    Status write(std::span<const std::uint8_t> source, std::size_t count) {
        if (y_ >= dib_.height) {
            return invalid("run-length data runs past the last row");
        }
        std::uint8_t* out = &indices_[std::size_t{y_} * dib_.width + x_];
        // With 3 columns left, a run of 5 keeps 3. x_ then advances by the kept pixels only, so it
        // stops at the width and this unsigned difference does not wrap on the next call.
        const std::size_t kept = std::min<std::size_t>(count, dib_.width - x_);
        for (std::size_t i = 0; i < kept; ++i) {
            if (dib_.bits == 8) {
                out[i] = source[i % source.size()];
            } else {
                const std::uint8_t byte = source[(i / 2) % source.size()];
                out[i] = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
            }
        }
        x_ += static_cast<std::uint32_t>(kept);
        return {};
    }

    const Dib& dib_;
    std::vector<std::uint8_t> indices_;
    std::uint32_t x_ = 0;
    std::uint32_t y_ = 0;
};

// The expander yields one byte per index whatever the file's depth, hence the fixed 8 below. Rows
// are flipped without a test, as check_compression has refused top-down run-length pictures.
Status decode_run_length(std::span<const std::uint8_t> file, std::size_t offset, const Dib& dib,
                         Image& image) {
    RunLengthExpander expander(dib);
    LUMIPLOT_CHECK(expander.expand(ByteReader(file, offset)));
    for (std::uint32_t row = 0; row < dib.height; ++row) {
        convert_indexed_row(expander.row(row), 8, dib.palette,
                            image.row<std::uint8_t>(dib.height - 1 - row), image.channels());
    }
    return {};
}

// The bytes the stored rows span; the last row's padding may be missing.
std::uint64_t pixel_data_size(const Dib& dib) {
    // For 3 x 2 pixels of 24 bits this is 12 * 1 + 9 = 21 bytes.
    return std::uint64_t{dib.row_stride()} * (dib.height - 1) + dib.row_bytes();
}

// Some writers count the headers but not the palette, or give no offset at all. An offset into
// the headers or at the palette's start cannot be meant: the pixels follow the palette, as
// Pillow reads them. One further into the palette is kept, for a palette shorter than declared.
std::size_t pixel_data_offset(const Dib& dib, std::uint32_t declared) {
    // In a file with a 40-byte header and 256 colours, the palette starts at 54 and ends at 1078:
    // a declared 0 or 54 gives 1078, while 100 is kept.
    return declared <= dib.palette_offset ? dib.end : declared;
}

Result<Image> decode_pixels(std::span<const std::uint8_t> file, const Dib& dib, std::size_t offset,
                            const DecodeLimits& limits, bool icon) {
    const PixelLayout layout = layout_for(dib, icon);
    // allocate_decoded repeats this test; having it first makes an oversized picture report the
    // memory limit, not a truncated file.
    LUMIPLOT_CHECK(check_pixel_budget(dib.width, dib.height, layout, limits));
    const bool compressed = dib.compression == rle8 || dib.compression == rle4;
    // The length of run-length data is not known in advance, so only its start is checked here;
    // the expander reports data that ends too early.
    if (compressed ? offset >= file.size()
                   : !range_inside(offset, pixel_data_size(dib), file.size())) {
        return invalid("unexpected end of file in the pixel data");
    }
    Image image = LUMIPLOT_TRY(allocate_decoded(dib.width, dib.height, layout, limits));
    if (compressed) {
        LUMIPLOT_CHECK(decode_run_length(file, offset, dib, image));
    } else if (sample_type(layout) == SampleType::u16) {
        convert_rows<std::uint16_t>(file, offset, dib, image);
    } else {
        convert_rows<std::uint8_t>(file, offset, dib, image);
    }
    return image;
}

// Icons mark transparency in a 1-bit AND mask after the colour rows; 32-bit icons carry alpha
// instead, and fall back to the mask only when every alpha byte is zero.
Status apply_and_mask(std::span<const std::uint8_t> entry, const Dib& dib, Image& image) {
    const std::span<std::uint8_t> samples = image.samples<std::uint8_t>();
    bool any_alpha = false;
    for (std::size_t i = 3; i < samples.size(); i += 4) {
        any_alpha = any_alpha || samples[i] != 0;
    }
    if (dib.bits == 32 && any_alpha) {
        return {};
    }
    // The mask follows all colour rows with their padding, so full strides are counted. Its own
    // rows hold 1 bit per pixel, padded to 4 bytes: 48 pixels take (48 + 31) / 32 * 4 = 8 bytes.
    const std::size_t mask_offset = dib.end + dib.row_stride() * dib.height;
    const std::size_t mask_stride = (std::size_t{dib.width} + 31) / 32 * 4;
    if (!range_inside(mask_offset, mask_stride * dib.height, entry.size())) {
        if (dib.bits == 32) {
            std::fill(samples.begin(), samples.end(), 255);
            return {};
        }
        return invalid("unexpected end of file in the icon's AND mask");
    }
    for (std::uint32_t row = 0; row < dib.height; ++row) {
        const auto mask = entry.subspan(mask_offset + row * mask_stride, mask_stride);
        // The mask's rows run in the same direction as the colour rows.
        const std::uint32_t y = dib.top_down ? row : dib.height - 1 - row;
        const std::span<std::uint8_t> out = image.row<std::uint8_t>(y);
        for (std::size_t x = 0; x < dib.width; ++x) {
            // The highest bit is the leftmost pixel: x = 10 reads byte 1 shifted right by 5. A set
            // bit hides the pixel.
            const bool transparent = mask[x / 8] >> (7 - x % 8) & 1;
            out[x * 4 + 3] = transparent ? 0 : 255;
        }
    }
    return {};
}

}  // namespace

// The size check must come first, as it covers both the signature and the pixel offset at bytes 10
// to 13. Offsets in the file count from its start, so the whole file is passed on.
Result<Image> decode_bmp(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    if (file.size() < file_header_size) {
        return invalid("unexpected end of file in the header");
    }
    if (file[0] != 'B' || file[1] != 'M') {
        return invalid("missing \"BM\" signature");
    }
    const Dib dib = LUMIPLOT_TRY(parse_dib(file, file_header_size, false));
    return decode_pixels(file, dib, pixel_data_offset(dib, load_le32(file, 10)), limits, false);
}

// An entry has no file header, so the information header stands at 0 and the pixels are taken to
// follow the palette directly. The mask comes last because it may overwrite the alpha that
// decode_pixels wrote.
Result<Image> decode_icon_bitmap(std::span<const std::uint8_t> entry, const DecodeLimits& limits) {
    const Dib dib = LUMIPLOT_TRY(parse_dib(entry, 0, true));
    Image image = LUMIPLOT_TRY(decode_pixels(entry, dib, dib.end, limits, true));
    LUMIPLOT_CHECK(apply_and_mask(entry, dib, image));
    return image;
}

}  // namespace lumiplot
