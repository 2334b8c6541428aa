// TGA by hand: Debian has no small library for it, and the format is an 18-byte header over
// raw or run-length pixels, colour-mapped, true-colour or grey.
#include <vector>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

// Decodes a TGA file from memory into 8-bit grey or RGB samples, with or without alpha. The header
// is validated first, and that yields a codec which fixes both the stored pixel format and the
// layout of the image. The raw and run-length readers then hand stored pixels in file order to one
// store, which looks up the palette where there is one and works out where each pixel belongs. The
// store keeps the count of pixels placed, and the readers use it to know when to stop. Alpha is
// looked at once more after the last pixel is in.
std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid TGA image: " + std::string(fault));
}

std::unexpected<std::string> unsupported(std::string_view feature) {
    return failure("Unsupported TGA image: " + std::string(feature));
}

constexpr std::size_t header_size = 18;

enum ImageType : std::uint8_t {
    colour_mapped = 1,
    true_colour = 2,
    grey = 3,
    run_length = 8,  // added to the three above
};

// parse_header fills this by position, so the order of the fields must match the order there.
struct Header {
    std::uint8_t id_length = 0;
    std::uint8_t colour_map_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_entry_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixel_bits = 0;
    std::uint8_t descriptor = 0;

    // Drops the bits above the low three, so type 10 (run-length true colour) gives 2, but so
    // would 18; validate refuses such stray bits.
    ImageType kind() const { return static_cast<ImageType>(image_type & 7); }
    bool compressed() const { return image_type & run_length; }
    int alpha_bits() const { return descriptor & 0x0F; }
    bool right_to_left() const { return descriptor & 0x10; }
    bool top_to_bottom() const { return descriptor & 0x20; }
    // Rounds up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
    std::size_t bytes_per_pixel() const { return (pixel_bits + 7u) / 8u; }
    std::size_t map_entry_bytes() const { return (map_entry_bits + 7u) / 8u; }
};

// Needs at least header_size bytes, which the caller checks. Bytes 8 to 11 are passed over, as
// nothing here uses them.
Header parse_header(std::span<const std::uint8_t> bytes) {
    return Header{bytes[0],
                  bytes[1],
                  bytes[2],
                  load_le16(bytes, 3),
                  load_le16(bytes, 5),
                  bytes[7],
                  load_le16(bytes, 12),
                  load_le16(bytes, 14),
                  bytes[16],
                  bytes[17]};
}

// How stored pixels (or colour-map entries) turn into the samples we keep.
struct PixelCodec {
    // For a colour-mapped image this is the depth of a map entry, not of the index stored for each
    // pixel.
    std::uint8_t bits = 0;
    bool is_grey = false;
    bool alpha = false;

    int channels() const { return (is_grey ? 1 : 3) + (alpha ? 1 : 0); }

    // Reads one whole stored pixel and writes channels() samples; both buffers must have that
    // room, as nothing is checked here.
    void decode(const std::uint8_t* stored, std::uint8_t* out) const {
        if (is_grey) {
            out[0] = stored[0];
            if (alpha) {
                out[1] = stored[1];
            }
            return;
        }
        if (bits <= 16) {
            const unsigned packed = stored[0] | stored[1] << 8;
            // Repeats the top bits at the bottom so that the range stays full: 31 becomes 248 | 7
            // = 255 and 16 becomes 128 | 4 = 132, where a plain shift would stop at 248.
            const auto widen = [](unsigned five) {
                return static_cast<std::uint8_t>(five << 3 | five >> 2);
            };
            // Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, so 0x7c00 is pure
            // red.
            out[0] = widen(packed >> 10 & 31);
            out[1] = widen(packed >> 5 & 31);
            out[2] = widen(packed & 31);
            if (alpha) {
                out[3] = packed & 0x8000 ? 255 : 0;
            }
            return;
        }
        // Colours are stored blue first, so they are swapped into red, green, blue.
        out[0] = stored[2];
        out[1] = stored[1];
        out[2] = stored[0];
        if (alpha) {
            out[3] = stored[3];
        }
    }
};

bool valid_colour_bits(std::uint8_t bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The fourth byte of 32-bit pixels is alpha even where writers leave the descriptor's
// attribute bits at 0 (pamtotga does); the top bit of 16-bit pixels only when declared.
PixelCodec colour_codec(std::uint8_t bits, const Header& header) {
    const bool alpha = bits == 32 || (bits == 16 && header.alpha_bits() > 0);
    return PixelCodec{bits, false, alpha};
}

// Gives the codec for the pixels, or the reason for refusal. Later code leans on these checks:
// PixelStore divides by the width, and the codec handles just the depths let through here.
Result<PixelCodec> validate(const Header& header) {
    if (header.image_type == 0) {
        return invalid("the file holds no image data");
    }
    // Tested before the general type check, which would call both of these unknown.
    if (header.image_type == 32 || header.image_type == 33) {
        return unsupported("Huffman-compressed images are not supported");
    }
    // The range test refuses 8 and 12, whose kinds are 0 and 4; the mask test refuses 17, whose
    // kind alone would look colour-mapped.
    if (header.kind() < colour_mapped || header.kind() > grey ||
        (header.image_type & ~(7 | run_length)) != 0) {
        return invalid("unknown image type " + std::to_string(header.image_type));
    }
    if (header.colour_map_type > 1) {
        return invalid("unknown colour map type " + std::to_string(header.colour_map_type));
    }
    if (header.width == 0 || header.height == 0) {
        return invalid("width or height is zero");
    }
    switch (header.kind()) {
        case colour_mapped:
            if (header.colour_map_type != 1 || header.map_length == 0) {
                return invalid("a colour-mapped image without a colour map");
            }
            if (header.pixel_bits != 8 && header.pixel_bits != 16) {
                return invalid("colour-map indices of " + std::to_string(header.pixel_bits) +
                               " bits");
            }
            if (!valid_colour_bits(header.map_entry_bits)) {
                return invalid("colour-map entries of " + std::to_string(header.map_entry_bits) +
                               " bits");
            }
            return colour_codec(header.map_entry_bits, header);
        case true_colour:
            if (!valid_colour_bits(header.pixel_bits)) {
                return invalid(std::to_string(header.pixel_bits) + " bits per true-colour pixel");
            }
            return colour_codec(header.pixel_bits, header);
        // Only grey is left, as the kind was limited to 1 to 3 above. The second byte of 16-bit
        // grey is taken as alpha whatever the descriptor says.
        default:
            if (header.pixel_bits != 8 && header.pixel_bits != 16) {
                return invalid(std::to_string(header.pixel_bits) + " bits per grey pixel");
            }
            return PixelCodec{header.pixel_bits, true, header.pixel_bits == 16};
    }
}

// Must agree with PixelCodec::channels(), because PixelStore computes its offsets from the codec
// and not from the image.
PixelLayout layout_for(const PixelCodec& codec) {
    if (codec.is_grey) {
        return codec.alpha ? PixelLayout::grey_alpha8 : PixelLayout::grey8;
    }
    return codec.alpha ? PixelLayout::rgba8 : PixelLayout::rgb8;
}

// Turns stored pixels, in file order, into image pixels at their place: the origin bits say
// whether the file runs bottom-up and right to left.
class PixelStore {
  public:
    // Keeps a reference to the header and a view of the image's bytes, so both must outlive the
    // store.
    PixelStore(const Header& header, const PixelCodec& codec, std::vector<std::uint8_t> palette,
               Image& image)
        : header_(header), codec_(codec), palette_(std::move(palette)), pixels_(image.bytes()) {}

    // Widened before multiplying, as 65535 * 65535 does not fit an int.
    std::size_t total() const { return std::size_t{header_.width} * header_.height; }
    std::size_t stored() const { return next_; }

    // The caller must make sure that fewer than total() pixels are stored, since target() does not
    // check its index.
    Status store(const std::uint8_t* stored) {
        std::uint8_t* out = target(next_++);
        if (header_.kind() != colour_mapped) {
            codec_.decode(stored, out);
            return {};
        }
        const unsigned index = header_.pixel_bits == 8 ? stored[0] : stored[0] | stored[1] << 8;
        // Indices count from map_first: with a first of 16 and a length of 240, index 20 is entry
        // 4, while 15 is refused. The first test also keeps the subtraction from wrapping.
        if (index < header_.map_first || index - header_.map_first >= header_.map_length) {
            return invalid("a colour-map index is out of range");
        }
        const std::size_t channels = codec_.channels();
        // The palette is already decoded, so entries are channels apart and not map_entry_bytes().
        const std::uint8_t* entry = &palette_[(index - header_.map_first) * channels];
        std::copy(entry, entry + channels, out);
        return {};
    }

  private:
    // With neither origin bit set in a 4 by 3 RGB image, index 1 is row 0, column 1 of the file,
    // so y = 2 and x = 1: pixel 2 * 4 + 1 = 9, at byte 27.
    std::uint8_t* target(std::size_t index) const {
        const std::size_t row = index / header_.width;
        const std::size_t column = index % header_.width;
        const std::size_t y = header_.top_to_bottom() ? row : header_.height - 1 - row;
        const std::size_t x = header_.right_to_left() ? header_.width - 1 - column : column;
        return &pixels_[(y * header_.width + x) * codec_.channels()];
    }

    const Header& header_;
    PixelCodec codec_;
    std::vector<std::uint8_t> palette_;
    std::span<std::uint8_t> pixels_;
    std::size_t next_ = 0;
};

// Decoding the map once lets each pixel be a plain copy. stored must hold map_length whole
// entries.
std::vector<std::uint8_t> decode_palette(std::span<const std::uint8_t> stored, const Header& header,
                                         const PixelCodec& codec) {
    std::vector<std::uint8_t> palette(std::size_t{header.map_length} * codec.channels());
    for (std::size_t i = 0; i < header.map_length; ++i) {
        codec.decode(&stored[i * header.map_entry_bytes()], &palette[i * codec.channels()]);
    }
    return palette;
}

// The result of take is used untested because decode_tga has already made sure that the bytes of
// all the pixels remain.
Status read_raw(ByteReader& reader, std::size_t pixel_bytes, PixelStore& store) {
    while (store.stored() < store.total()) {
        LUMIPLOT_CHECK(store.store(reader.take(pixel_bytes)->data()));
    }
    return {};
}

// Packets may run across rows; a packet that runs past the last pixel is damage.
Status read_run_length(ByteReader& reader, std::size_t pixel_bytes, PixelStore& store) {
    while (store.stored() < store.total()) {
        const auto packet = reader.u8();
        if (!packet) {
            return invalid("unexpected end of file in the pixel data");
        }
        // The low seven bits hold the count less one: 0x82 is one stored pixel shown three times,
        // 0x02 is three stored pixels.
        const bool is_run = *packet & 0x80;
        const std::size_t count = (*packet & 0x7F) + 1u;
        // Must come before any pixel of the packet is stored, or the store would write outside the
        // image.
        if (count > store.total() - store.stored()) {
            return invalid("a run-length packet runs past the end of the image");
        }
        const auto pixels = reader.take(is_run ? pixel_bytes : count * pixel_bytes);
        if (!pixels) {
            return invalid("unexpected end of file in the pixel data");
        }
        for (std::size_t i = 0; i < count; ++i) {
            LUMIPLOT_CHECK(store.store(pixels->data() + (is_run ? 0 : i * pixel_bytes)));
        }
    }
    return {};
}

// Writers that do not use the alpha byte often leave it 0; a picture with no visible pixel
// at all is read as opaque instead.
void make_opaque_if_invisible(Image& image) {
    if (!has_alpha(image.layout())) {
        return;
    }
    const std::span<std::uint8_t> samples = image.samples<std::uint8_t>();
    const std::size_t channels = image.channels();
    // Alpha is the last sample of a pixel in both grey-alpha and RGBA. One nonzero value is enough
    // to leave the whole picture as it is.
    for (std::size_t i = channels - 1; i < samples.size(); i += channels) {
        if (samples[i] != 0) {
            return;
        }
    }
    for (std::size_t i = channels - 1; i < samples.size(); i += channels) {
        samples[i] = 255;
    }
}

}  // namespace

Result<Image> decode_tga(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    if (file.size() < header_size) {
        return invalid("unexpected end of file in the header");
    }
    const Header header = parse_header(file);
    const PixelCodec codec = LUMIPLOT_TRY(validate(header));
    const PixelLayout layout = layout_for(codec);
    LUMIPLOT_CHECK(check_pixel_budget(header.width, header.height, layout, limits));

    ByteReader reader(file, header_size);
    // A map is stepped over even when the image is not colour-mapped, as the pixels come after it.
    const std::size_t map_bytes =
        header.colour_map_type == 1 ? header.map_length * header.map_entry_bytes() : 0;
    // The id field lies before the map, so it is skipped first; running out in either place leaves
    // map empty.
    const auto map = reader.skip(header.id_length) ? reader.take(map_bytes) : std::nullopt;
    if (!map) {
        return invalid("unexpected end of file in the colour map");
    }
    const std::size_t pixel_bytes = header.bytes_per_pixel();
    const std::size_t pixels = std::size_t{header.width} * header.height;
    // The fewest bytes that could hold every pixel, checked before anything is allocated.
    const std::size_t least_data =
        header.compressed() ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
    // Raw data needs the exact size. Run-length data needs at least one packet per 128 pixels: 300
    // pixels of 3 bytes take 3 packets of 4 bytes, 12 in all. A longer need shows up in
    // read_run_length.
    if (reader.remaining() < least_data) {
        return invalid("unexpected end of file in the pixel data");
    }

    Image image = LUMIPLOT_TRY(allocate_decoded(header.width, header.height, layout, limits));
    std::vector<std::uint8_t> palette;
    if (header.kind() == colour_mapped) {
        palette = decode_palette(*map, header, codec);
    }
    PixelStore store(header, codec, std::move(palette), image);
    if (header.compressed()) {
        LUMIPLOT_CHECK(read_run_length(reader, pixel_bytes, store));
    } else {
        LUMIPLOT_CHECK(read_raw(reader, pixel_bytes, store));
    }
    // Has to wait for the last pixel, since one visible pixel anywhere decides the matter.
    make_opaque_if_invisible(image);
    return image;
}

}  // namespace lumiplot
