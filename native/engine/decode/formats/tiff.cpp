// TIFF through libtiff, first page only. Bilevel and grey of 1 to 4 bits, and grey, grey-alpha,
// RGB and RGBA with integer samples of 8 to 32 bits, unsigned or signed, or 32-bit float samples
// are read as stored (integers wider than 8 bits scaled to 16); CIELab of 8 or 16 bits is read as
// stored and converted to sRGB here; every other kind (palette, CMYK, YCbCr, old-style JPEG, ...)
// goes through libtiff's RGBA reader, which yields 8-bit samples.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/decode/formats/decoders.hpp"
#include "engine/image/orientation.hpp"

namespace lumiplot {

namespace {

// The file in memory, and what libtiff said about it: its handlers are per file, so decoding
// on several threads at once keeps the messages apart.
struct MemoryFile {
    explicit MemoryFile(std::span<const std::uint8_t> bytes) : data(bytes) {}

    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
    std::string error;
    std::string damage;  // a message that means lost or invented pixels
    bool decoding_pixels = false;
};

// Marks the calls in which libtiff decodes pixels: what it reports there is about them.
class DecodingPixels {
  public:
    explicit DecodingPixels(MemoryFile& file) : file_(file) { file_.decoding_pixels = true; }
    ~DecodingPixels() { file_.decoding_pixels = false; }
    DecodingPixels(const DecodingPixels&) = delete;
    DecodingPixels& operator=(const DecodingPixels&) = delete;

  private:
    MemoryFile& file_;
};

MemoryFile& file_of(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& file = file_of(handle);
    if (size <= 0 || file.position >= file.data.size()) {
        return 0;
    }
    const std::size_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.data.size() - file.position);
    std::memcpy(buffer, file.data.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& file = file_of(handle);
    const std::uint64_t base = whence == SEEK_CUR   ? file.position
                               : whence == SEEK_END ? file.data.size()
                                                    : 0;
    if (offset > UINT64_MAX - base) {
        return static_cast<toff_t>(-1);
    }
    file.position = base + offset;
    return file.position;
}

int close_proc(thandle_t) {
    return 0;
}
toff_t size_proc(thandle_t handle) {
    return file_of(handle).data.size();
}
int map_proc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmap_proc(thandle_t, void*, toff_t) {}

std::string format_message(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    return module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
}

// An error while pixels are decoded is damage even when libtiff goes on (a bad fax code word
// leaves the rest of the strip made up).
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    MemoryFile& file = *static_cast<MemoryFile*>(user_data);
    if (file.error.empty()) {
        file.error = format_message(module, format, arguments);
        if (file.decoding_pixels && file.damage.empty()) {
            file.damage = file.error;
        }
    }
    return 1;  // handled: nothing goes to the standard error stream
}

// Notes that a decoder gives about the file's old style, not about its pixels.
bool is_style_notice(const std::string& text) {
    constexpr std::array<std::string_view, 2> notices{"Old-style LZW codes",
                                                      "old-style JPEG compression mode"};
    return std::any_of(notices.begin(), notices.end(), [&](std::string_view notice) {
        return text.find(notice) != std::string::npos;
    });
}

// Warnings that mean lost or invented pixels: libjpeg's that the data ended before the picture
// (libtiff passes libjpeg's warnings on; the others, such as a bad Huffman code, come with
// libjpeg's own recovery, which viewers show), and whatever another decoder warns of while it
// decodes (a fax line that ends early, bytes dropped to avoid an overrun). Warnings about tags
// lose no pixel: a bogus strip byte count is worked out anew from the image's height, and a
// strip that then reaches past the end of the file is refused as truncated.
bool means_damage(const MemoryFile& file, const char* module, const std::string& text) {
    if (module != nullptr &&
        (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0)) {
        return text.find("Premature end of JPEG file") != std::string::npos;
    }
    return file.decoding_pixels && !is_style_notice(text);
}

int on_warning(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    MemoryFile& file = *static_cast<MemoryFile*>(user_data);
    if (file.damage.empty()) {
        std::string text = format_message(module, format, arguments);
        if (means_damage(file, module, text)) {
            file.damage = std::move(text);
        }
    }
    return 1;
}

std::unexpected<std::string> tiff_error(const MemoryFile& file, const char* fallback) {
    return failure(std::string("Invalid TIFF image: ") +
                   (file.error.empty() ? fallback : file.error.c_str()));
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

enum class Alpha { none, straight, premultiplied };

struct Fields {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples_per_pixel = 1, bits_per_sample = 1, sample_format = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    Alpha alpha = Alpha::none;
    Orientation orientation = Orientation::upright;
};

// The first extra sample is alpha, read the way libtiff's own RGBA reader reads it.
Alpha alpha_of(TIFF* tiff, const Fields& fields) {
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (extra_count == 0 || extra == nullptr) {
        return fields.samples_per_pixel == 4 && fields.photometric == PHOTOMETRIC_RGB
                   ? Alpha::premultiplied
                   : Alpha::none;
    }
    switch (extra[0]) {
        case EXTRASAMPLE_ASSOCALPHA:
            return Alpha::premultiplied;
        case EXTRASAMPLE_UNASSALPHA:
            return Alpha::straight;
        default:
            return fields.samples_per_pixel > 3 ? Alpha::premultiplied : Alpha::none;
    }
}

Fields read_fields(TIFF* tiff) {
    Fields fields;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &fields.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &fields.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &fields.samples_per_pixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &fields.bits_per_sample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &fields.sample_format);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &fields.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &fields.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &fields.compression);
    fields.alpha = alpha_of(tiff, fields);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    fields.orientation = orientation_from_tag(orientation);
    return fields;
}

bool is_grey(const Fields& fields) {
    return fields.photometric == PHOTOMETRIC_MINISBLACK ||
           fields.photometric == PHOTOMETRIC_MINISWHITE;
}

bool is_lab(const Fields& fields) {
    return fields.photometric == PHOTOMETRIC_CIELAB || fields.photometric == PHOTOMETRIC_ICCLAB;
}

int colour_samples(const Fields& fields) {
    return is_grey(fields) ? 1 : 3;
}

// Several samples to a byte.
bool is_packed(const Fields& fields) {
    return fields.bits_per_sample == 1 || fields.bits_per_sample == 2 ||
           fields.bits_per_sample == 4;
}

// Integer samples that are read as stored into 16 bits.
bool is_wide_integer(const Fields& fields) {
    return fields.bits_per_sample > 8 && fields.bits_per_sample <= 32;
}

// The layout for samples read as stored, or nothing when the RGBA reader has to serve.
std::optional<PixelLayout> stored_layout(const Fields& fields) {
    const bool grey = is_grey(fields);
    if ((!grey && fields.photometric != PHOTOMETRIC_RGB && !is_lab(fields)) ||
        fields.compression == COMPRESSION_OJPEG ||
        fields.samples_per_pixel < colour_samples(fields) + (fields.alpha != Alpha::none)) {
        return std::nullopt;
    }
    const bool alpha = fields.alpha != Alpha::none;
    if (fields.sample_format == SAMPLEFORMAT_IEEEFP && fields.bits_per_sample == 32 &&
        !is_lab(fields)) {
        return alpha ? PixelLayout::rgba_f32 : PixelLayout::rgb_f32;  // no grey float layout
    }
    // Integers, signed or not; packed samples only unsigned.
    const bool integer = fields.sample_format == SAMPLEFORMAT_UINT ||
                         (fields.sample_format == SAMPLEFORMAT_INT && !is_packed(fields));
    if (!integer) {
        return std::nullopt;
    }
    if (grey && !alpha && fields.samples_per_pixel == 1 && is_packed(fields)) {
        return PixelLayout::grey8;
    }
    const bool wide = fields.bits_per_sample > 8;
    if ((fields.bits_per_sample != 8 && !is_wide_integer(fields)) ||
        (is_lab(fields) && fields.bits_per_sample != 8 && fields.bits_per_sample != 16)) {
        return std::nullopt;
    }
    if (grey) {
        return alpha ? (wide ? PixelLayout::grey_alpha16 : PixelLayout::grey_alpha8)
                     : (wide ? PixelLayout::grey16 : PixelLayout::grey8);
    }
    return alpha ? (wide ? PixelLayout::rgba16 : PixelLayout::rgba8)
                 : (wide ? PixelLayout::rgb16 : PixelLayout::rgb8);
}

// Strips are read as tiles as wide as the image.
struct Blocks {
    bool tiled = false;
    std::uint32_t width = 0, height = 0;
    tmsize_t size = 0, row_size = 0;
};

Blocks blocks_of(TIFF* tiff, const Fields& fields) {
    Blocks blocks;
    blocks.tiled = TIFFIsTiled(tiff) != 0;
    if (blocks.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blocks.width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blocks.height);
        blocks.size = TIFFTileSize(tiff);
        blocks.row_size = TIFFTileRowSize(tiff);
    } else {
        std::uint32_t rows = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        blocks.width = fields.width;
        blocks.height = std::clamp<std::uint32_t>(rows, 1, fields.height);
        blocks.size = TIFFStripSize(tiff);
        blocks.row_size = TIFFScanlineSize(tiff);
    }
    return blocks;
}

// The largest buffer the library or this decoder may take for one strip or tile. A real file
// needs at most about four times its decoded size (16-bit CMYK strips for an RGB image, the
// 32-bit RGBA raster for grey); the floor leaves room for bookkeeping under small limits.
std::uint64_t largest_buffer(const DecodeLimits& limits) {
    constexpr std::uint64_t floor = 64 << 20;
    return std::clamp<std::uint64_t>(limits.max_pixel_bytes, floor, INT64_MAX / 4) * 4;
}

// Not zero-filled: a damaged file that claims a large strip costs no more than the part read.
template <class Item>
Result<std::unique_ptr<Item[]>> allocate_buffer(std::uint64_t count, const DecodeLimits& limits) {
    if (count > largest_buffer(limits) / sizeof(Item)) {
        return failure("Invalid TIFF image: a strip or tile is too large");
    }
    std::unique_ptr<Item[]> buffer(new (std::nothrow) Item[static_cast<std::size_t>(count)]);
    if (!buffer) {
        return failure("Invalid TIFF image: out of memory for a strip or tile");
    }
    return buffer;
}

template <class Sample>
Sample load(const std::uint8_t* bytes) {
    Sample value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Which stored sample feeds each channel of the image: grey is repeated for float RGB.
std::vector<int> channel_sources(const Fields& fields, PixelLayout layout) {
    std::vector<int> sources;
    const int colours = colour_samples(fields);
    for (int channel = 0; channel < channel_count(layout) - has_alpha(layout); ++channel) {
        sources.push_back(colours == 1 ? 0 : channel);
    }
    if (has_alpha(layout)) {
        sources.push_back(colours);
    }
    return sources;
}

struct BlockPlace {
    std::uint32_t left, top, columns, rows;
    int plane;  // -1 when all samples of a pixel are stored together
};

// load(row, index) gives the index-th sample of a stored row.
template <class Sample, class Load>
void copy_block(const std::uint8_t* block, const Blocks& blocks, const BlockPlace& place,
                const Fields& fields, const std::vector<int>& sources, UprightWriter& upright,
                Load load) {
    const int stored_per_pixel = place.plane < 0 ? fields.samples_per_pixel : 1;
    const auto channels = static_cast<int>(sources.size());
    for (std::uint32_t row = 0; row < place.rows; ++row) {
        const std::uint8_t* in = block + row * blocks.row_size;
        for (std::uint32_t column = 0; column < place.columns; ++column) {
            Sample* out = upright.pixel<Sample>(place.left + column, place.top + row);
            for (int channel = 0; channel < channels; ++channel) {
                const int source = sources[channel];
                if (place.plane >= 0 && place.plane != source) {
                    continue;
                }
                const int offset = place.plane < 0 ? source : 0;
                out[channel] = load(in, std::size_t{column} * stored_per_pixel + offset);
            }
        }
    }
}

template <class Sample>
Sample stored_sample(const std::uint8_t* row, std::size_t index) {
    return load<Sample>(row + index * sizeof(Sample));
}

// An integer sample of 9 to 32 bits. libtiff hands 24- and 32-bit samples over in the
// machine's byte order, and every other depth as a stream of bits, first sample in the high
// bits of the first byte.
std::uint32_t stored_wide_sample(const std::uint8_t* row, std::size_t index, unsigned bits) {
    if (bits == 32) {
        return load<std::uint32_t>(row + index * 4);
    }
    if (bits == 24) {
        const std::uint8_t* bytes = row + index * 3;
        return std::endian::native == std::endian::little
                   ? bytes[0] | bytes[1] << 8 | bytes[2] << 16
                   : bytes[0] << 16 | bytes[1] << 8 | bytes[2];
    }
    const std::size_t first_bit = index * bits;
    const unsigned skipped = first_bit % 8;
    const unsigned byte_count = (skipped + bits + 7) / 8;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < byte_count; ++i) {
        value = value << 8 | row[first_bit / 8 + i];
    }
    value >>= byte_count * 8 - skipped - bits;
    return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << bits) - 1));
}

// Scaled to 16 bits as viewers scale it: the largest value stays the largest, rounded.
std::uint16_t widened_to_sixteen_bits(std::uint32_t value, unsigned bits) {
    const std::uint64_t largest = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint16_t>((value * std::uint64_t{65535} + largest / 2) / largest);
}

// Grey of 1, 2 or 4 bits, first sample in the high bits, widened to 8 bits.
void copy_packed_block(const std::uint8_t* block, const Blocks& blocks, const BlockPlace& place,
                       const Fields& fields, UprightWriter& upright) {
    const unsigned bits = fields.bits_per_sample;
    const unsigned largest = (1u << bits) - 1;
    for (std::uint32_t row = 0; row < place.rows; ++row) {
        const std::uint8_t* in = block + row * blocks.row_size;
        for (std::uint32_t column = 0; column < place.columns; ++column) {
            const std::size_t bit = std::size_t{column} * bits;
            const unsigned value = (in[bit / 8] >> (8 - bits - bit % 8)) & largest;
            *upright.pixel<std::uint8_t>(place.left + column, place.top + row) =
                static_cast<std::uint8_t>(value * 255 / largest);
        }
    }
}

// Signed integers run from black at the most negative to white at the most positive, zero mid
// grey: the sign bit flipped makes them unsigned. ImageMagick shows 16-bit signed grey so; other
// signed samples it takes for unsigned ones, negative brighter than positive, which no picture
// means. CIELab's a* and b* stay as stored: the conversion reads them signed.
std::uint32_t flipped_sign_bit(const Fields& fields) {
    return fields.sample_format == SAMPLEFORMAT_INT && !is_lab(fields)
               ? std::uint32_t{1} << (fields.bits_per_sample - 1)
               : 0;
}

void copy_stored_block(const std::uint8_t* block, const Blocks& blocks, const BlockPlace& place,
                       const Fields& fields, const std::vector<int>& sources,
                       UprightWriter& upright) {
    const unsigned bits = fields.bits_per_sample;
    const std::uint32_t sign = flipped_sign_bit(fields);
    switch (bits) {
        case 8:
            copy_block<std::uint8_t>(block, blocks, place, fields, sources, upright,
                                     [sign](const std::uint8_t* row, std::size_t index) {
                                         return static_cast<std::uint8_t>(
                                             stored_sample<std::uint8_t>(row, index) ^ sign);
                                     });
            break;
        case 16:
            copy_block<std::uint16_t>(block, blocks, place, fields, sources, upright,
                                      [sign](const std::uint8_t* row, std::size_t index) {
                                          return static_cast<std::uint16_t>(
                                              stored_sample<std::uint16_t>(row, index) ^ sign);
                                      });
            break;
        default:
            if (fields.sample_format == SAMPLEFORMAT_IEEEFP) {
                copy_block<float>(block, blocks, place, fields, sources, upright,
                                  stored_sample<float>);
                break;
            }
            copy_block<std::uint16_t>(block, blocks, place, fields, sources, upright,
                                      [bits, sign](const std::uint8_t* row, std::size_t index) {
                                          return widened_to_sixteen_bits(
                                              stored_wide_sample(row, index, bits) ^ sign, bits);
                                      });
    }
}

// Strips and tiles come in the stored order; each pixel goes straight to its upright place.
Status read_stored_samples(TIFF* tiff, MemoryFile& file, const Fields& fields,
                           const DecodeLimits& limits, Image& image) {
    const Blocks blocks = blocks_of(tiff, fields);
    const int planes = fields.planar == PLANARCONFIG_SEPARATE ? fields.samples_per_pixel : 1;
    const std::uint64_t stored_per_pixel = planes > 1 ? 1 : fields.samples_per_pixel;
    const std::uint64_t row_bits =
        std::uint64_t{blocks.width} * stored_per_pixel * fields.bits_per_sample;
    if (blocks.width == 0 || blocks.height == 0 || blocks.size <= 0 ||
        blocks.row_size != static_cast<tmsize_t>((row_bits + 7) / 8) ||
        blocks.size < blocks.row_size * static_cast<tmsize_t>(blocks.height)) {
        return tiff_error(file, "inconsistent strip or tile layout");
    }
    const std::vector<int> sources = channel_sources(fields, image.layout());
    UprightWriter upright(image, fields.orientation);
    const std::unique_ptr<std::uint8_t[]> block = LUMIPLOT_TRY(
        allocate_buffer<std::uint8_t>(static_cast<std::uint64_t>(blocks.size), limits));
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t top = 0; top < fields.height; top += blocks.height) {
            for (std::uint32_t left = 0; left < fields.width; left += blocks.width) {
                const BlockPlace place{left, top, std::min(blocks.width, fields.width - left),
                                       std::min(blocks.height, fields.height - top),
                                       planes > 1 ? plane : -1};
                const auto sample = static_cast<std::uint16_t>(plane);
                const DecodingPixels decoding(file);
                const tmsize_t read =
                    blocks.tiled
                        ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, sample),
                                              block.get(), blocks.size)
                        : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, sample),
                                               block.get(), blocks.size);
                if (read < blocks.row_size * static_cast<tmsize_t>(place.rows)) {
                    return tiff_error(file, "a strip or tile could not be read");
                }
                if (is_packed(fields)) {
                    copy_packed_block(block.get(), blocks, place, fields, upright);
                    continue;
                }
                copy_stored_block(block.get(), blocks, place, fields, sources, upright);
            }
        }
    }
    return {};
}

template <class Sample>
constexpr float full_scale() {
    return std::is_floating_point_v<Sample>
               ? 1.0f
               : static_cast<float>(std::numeric_limits<Sample>::max());
}

// White is zero in "min is white" files.
template <class Sample>
void invert_colour(Image& image) {
    const int channels = image.channels();
    const int colours = channels - has_alpha(image.layout());
    const std::span<Sample> samples = image.samples<Sample>();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (static_cast<int>(i % channels) < colours) {
            samples[i] = static_cast<Sample>(full_scale<Sample>() - samples[i]);
        }
    }
}

template <class Sample>
void unpremultiply(Image& image) {
    const int channels = image.channels();
    const std::span<Sample> samples = image.samples<Sample>();
    for (std::size_t pixel = 0; pixel < samples.size(); pixel += channels) {
        const float alpha = static_cast<float>(samples[pixel + channels - 1]);
        if (alpha <= 0) {
            continue;
        }
        for (int channel = 0; channel < channels - 1; ++channel) {
            const float straight =
                static_cast<float>(samples[pixel + channel]) * full_scale<Sample>() / alpha;
            samples[pixel + channel] =
                std::is_floating_point_v<Sample>
                    ? static_cast<Sample>(straight)
                    : static_cast<Sample>(std::min(std::round(straight), full_scale<Sample>()));
        }
    }
}

// CIELab, relative to the file's white (D50 unless it names another), to sRGB, whose white is
// D65: L*a*b* to XYZ, the white adapted by Bradford's method, then sRGB's primaries and curve.
class LabToSrgb {
  public:
    explicit LabToSrgb(TIFF* tiff) {
        std::array<double, 3> white{0.96422, 1.0, 0.82521};  // D50
        float* chromaticity = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &chromaticity) && chromaticity != nullptr) {
            const double x = chromaticity[0];
            const double y = chromaticity[1];
            if (x > 0 && y > 0 && x + y < 1) {
                white = {x / y, 1.0, (1 - x - y) / y};
            }
        }
        white_ = white;
        to_linear_srgb_ = multiply(xyz_d65_to_linear_srgb, bradford_to_d65(white));
    }

    // L* in 0..100, a* and b*; gives sRGB-encoded red, green and blue in 0..1.
    std::array<double, 3> convert(double lightness, double a, double b) const {
        const double fy = (lightness + 16) / 116;
        const std::array<double, 3> f{fy + a / 500, fy, fy - b / 200};
        std::array<double, 3> xyz{};
        for (int i = 0; i < 3; ++i) {
            constexpr double delta = 6.0 / 29;
            const double ratio =
                f[i] > delta ? f[i] * f[i] * f[i] : 3 * delta * delta * (f[i] - 4.0 / 29);
            xyz[i] = ratio * white_[i];
        }
        std::array<double, 3> rgb{};
        for (int row = 0; row < 3; ++row) {
            double linear = 0;
            for (int column = 0; column < 3; ++column) {
                linear += to_linear_srgb_[row * 3 + column] * xyz[column];
            }
            linear = linear > 0 ? std::min(linear, 1.0) : 0.0;  // NaN too, from a wild white
            rgb[row] =
                linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        }
        return rgb;
    }

  private:
    using Matrix = std::array<double, 9>;

    static constexpr Matrix bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                     0.0367, 0.0389, -0.0685, 1.0296};
    static constexpr Matrix bradford_inverse{0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                             0.0492912, -0.0085287, 0.0400428, 0.9684867};
    static constexpr Matrix xyz_d65_to_linear_srgb{3.2404542,  -1.5371385, -0.4985314,
                                                   -0.9692660, 1.8760108,  0.0415560,
                                                   0.0556434,  -0.2040259, 1.0572252};
    static constexpr std::array<double, 3> d65{0.95047, 1.0, 1.08883};

    static Matrix multiply(const Matrix& left, const Matrix& right) {
        Matrix product{};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                for (int k = 0; k < 3; ++k) {
                    product[row * 3 + column] += left[row * 3 + k] * right[k * 3 + column];
                }
            }
        }
        return product;
    }

    static std::array<double, 3> cone_response(const std::array<double, 3>& xyz) {
        std::array<double, 3> cones{};
        for (int row = 0; row < 3; ++row) {
            for (int k = 0; k < 3; ++k) {
                cones[row] += bradford[row * 3 + k] * xyz[k];
            }
        }
        return cones;
    }

    static Matrix bradford_to_d65(const std::array<double, 3>& white) {
        const std::array<double, 3> source = cone_response(white);
        const std::array<double, 3> target = cone_response(d65);
        Matrix scale{};
        for (int i = 0; i < 3; ++i) {
            scale[i * 4] = target[i] / source[i];
        }
        return multiply(bradford_inverse, multiply(scale, bradford));
    }

    std::array<double, 3> white_{};
    Matrix to_linear_srgb_{};
};

// The stored samples hold L*, a*, b*; they become red, green, blue of the same sample type.
template <class Sample>
void convert_lab(TIFF* tiff, const Fields& fields, Image& image) {
    static_assert(std::is_integral_v<Sample>);
    constexpr double full = std::numeric_limits<Sample>::max();
    using Signed = std::make_signed_t<Sample>;
    const bool icc = fields.photometric == PHOTOMETRIC_ICCLAB;
    // CIELab's a* and b* are two's complement; ICCLab's are offset by half the range. Both
    // are in steps of 1 at 8 bits and of 1/256 at 16.
    const double step = sizeof(Sample) == 1 ? 1.0 : 1.0 / 256;
    const auto chroma = [&](Sample stored) {
        return icc ? (stored - (full + 1) / 2) * step : static_cast<Signed>(stored) * step;
    };
    const LabToSrgb converter(tiff);
    const int channels = image.channels();
    const std::span<Sample> samples = image.samples<Sample>();
    for (std::size_t pixel = 0; pixel < samples.size(); pixel += channels) {
        Sample* values = &samples[pixel];
        const std::array<double, 3> rgb =
            converter.convert(values[0] * 100 / full, chroma(values[1]), chroma(values[2]));
        for (int c = 0; c < 3; ++c) {
            values[c] = static_cast<Sample>(std::lround(rgb[c] * full));
        }
    }
}

template <class Sample>
void finish_stored_samples(TIFF* tiff, const Fields& fields, Image& image) {
    if (fields.photometric == PHOTOMETRIC_MINISWHITE) {
        invert_colour<Sample>(image);
    }
    if constexpr (std::is_integral_v<Sample>) {
        if (is_lab(fields)) {
            convert_lab<Sample>(tiff, fields, image);
        }
    }
    if (fields.alpha == Alpha::premultiplied) {
        unpremultiply<Sample>(image);
    }
}

Result<Image> allocate_upright(const Fields& fields, PixelLayout layout,
                               const DecodeLimits& limits) {
    const PictureSize upright = upright_size(fields.width, fields.height, fields.orientation);
    return allocate_decoded(upright.width, upright.height, layout, limits);
}

Result<Image> decode_stored(TIFF* tiff, MemoryFile& file, const Fields& fields, PixelLayout layout,
                            const DecodeLimits& limits) {
    Image image = LUMIPLOT_TRY(allocate_upright(fields, layout, limits));
    LUMIPLOT_CHECK(read_stored_samples(tiff, file, fields, limits, image));
    switch (sample_type(layout)) {
        case SampleType::u8:
            finish_stored_samples<std::uint8_t>(tiff, fields, image);
            break;
        case SampleType::u16:
            finish_stored_samples<std::uint16_t>(tiff, fields, image);
            break;
        case SampleType::f32:
            finish_stored_samples<float>(tiff, fields, image);
            break;
    }
    return image;
}

struct RgbaReader {
    TIFFRGBAImage state{};
    bool begun = false;
    ~RgbaReader() {
        if (begun) {
            TIFFRGBAImageEnd(&state);
        }
    }
};

// Everything else, through libtiff's RGBA reader, in bands of whole strips or tiles so that
// the 32-bit raster never holds more than a band.
Result<Image> decode_through_rgba(TIFF* tiff, MemoryFile& file, const Fields& fields,
                                  const DecodeLimits& limits) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message)) {
        return failure(std::string("Invalid TIFF image: ") + message);
    }
    RgbaReader reader;
    if (!TIFFRGBAImageBegin(&reader.state, tiff, 1, message)) {
        return failure(std::string("Invalid TIFF image: ") + message);
    }
    reader.begun = true;
    // Rows as stored: they are turned upright as they are copied, as for every other kind.
    reader.state.req_orientation = reader.state.orientation;
    const bool grey = is_grey(fields);
    const bool alpha = reader.state.alpha != 0;
    const PixelLayout layout = grey ? (alpha ? PixelLayout::grey_alpha8 : PixelLayout::grey8)
                                    : (alpha ? PixelLayout::rgba8 : PixelLayout::rgb8);
    Image image = LUMIPLOT_TRY(allocate_upright(fields, layout, limits));
    UprightWriter upright(image, fields.orientation);

    const Blocks blocks = blocks_of(tiff, fields);
    const std::uint32_t band_rows = std::clamp<std::uint32_t>(blocks.height, 1, fields.height);
    const std::unique_ptr<std::uint32_t[]> band = LUMIPLOT_TRY(
        allocate_buffer<std::uint32_t>(std::uint64_t{fields.width} * band_rows, limits));
    const int channels = image.channels();
    for (std::uint32_t top = 0; top < fields.height; top += band_rows) {
        const std::uint32_t rows = std::min(band_rows, fields.height - top);
        reader.state.row_offset = static_cast<int>(top);
        reader.state.col_offset = 0;
        const bool read = [&] {
            const DecodingPixels decoding(file);
            return TIFFRGBAImageGet(&reader.state, band.get(), fields.width, rows) != 0;
        }();
        if (!read) {
            return tiff_error(file, "the pixels could not be read");
        }
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::uint32_t x = 0; x < fields.width; ++x) {
                const std::uint32_t packed = band[std::size_t{row} * fields.width + x];
                const std::array<std::uint8_t, 4> rgba{static_cast<std::uint8_t>(TIFFGetR(packed)),
                                                       static_cast<std::uint8_t>(TIFFGetG(packed)),
                                                       static_cast<std::uint8_t>(TIFFGetB(packed)),
                                                       static_cast<std::uint8_t>(TIFFGetA(packed))};
                std::uint8_t* pixel = upright.pixel<std::uint8_t>(x, top + row);
                if (grey) {
                    pixel[0] = rgba[0];
                    if (alpha) {
                        pixel[1] = rgba[3];
                    }
                } else {
                    std::copy_n(rgba.begin(), channels, pixel);
                }
            }
        }
    }
    if (alpha) {
        unpremultiply<std::uint8_t>(image);  // the RGBA reader always multiplies by alpha
    }
    return image;
}

// Whether the directory at the current offset, with its link to the next, lies in the file.
bool directory_is_whole(TIFF* tiff, const MemoryFile& file) {
    const std::uint64_t offset = TIFFCurrentDirOffset(tiff);
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    const std::uint64_t count_size = big ? 8 : 2;
    const std::uint64_t entry_size = big ? 20 : 12;
    const std::uint64_t link_size = big ? 8 : 4;
    if (offset > file.data.size() || file.data.size() - offset < count_size) {
        return false;
    }
    const bool little_endian = file.data[0] == 'I';
    std::uint64_t entries = 0;
    for (std::uint64_t i = 0; i < count_size; ++i) {
        const std::uint64_t byte = file.data[offset + (little_endian ? i : count_size - 1 - i)];
        entries |= byte << (8 * i);
    }
    const std::uint64_t available = file.data.size() - offset - count_size;
    return entries <= available / entry_size && available - entries * entry_size >= link_size;
}

// A file cut short fails even where the cut spares the first page: every directory, and every
// strip or tile that it names, must lie within the file.
Status check_complete(TIFF* tiff, MemoryFile& file) {
    file.error.clear();
    do {
        if (!directory_is_whole(tiff, file)) {
            return failure("Invalid TIFF image: the file is truncated in a directory");
        }
        for (std::uint32_t strile = 0; strile < TIFFNumberOfStrips(tiff); ++strile) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, strile);
            const std::uint64_t size = TIFFGetStrileByteCount(tiff, strile);
            if (offset > file.data.size() || size > file.data.size() - offset) {
                return failure("Invalid TIFF image: the file is truncated in its pixel data");
            }
        }
    } while (TIFFReadDirectory(tiff));
    if (!file.error.empty()) {
        return failure("Invalid TIFF image: " + file.error);
    }
    return {};
}

}  // namespace

Result<Image> decode_tiff(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    MemoryFile source(file);
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return failure("Invalid TIFF image: out of memory");
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(largest_buffer(limits)));
    // "m": read through our functions rather than a mapping.
    const Tiff tiff(TIFFClientOpenExt("image", "rm", &source, read_proc, write_proc, seek_proc,
                                      close_proc, size_proc, map_proc, unmap_proc, options.get()));
    if (!tiff) {
        return tiff_error(source, "the file could not be opened");
    }
    const Fields fields = read_fields(tiff.get());
    if (fields.width == 0 || fields.height == 0) {
        return failure("Invalid TIFF image: zero width or height");
    }
    const std::optional<PixelLayout> layout = stored_layout(fields);
    Image image = LUMIPLOT_TRY(layout ? decode_stored(tiff.get(), source, fields, *layout, limits)
                                      : decode_through_rgba(tiff.get(), source, fields, limits));
    if (!source.damage.empty()) {
        return failure("Invalid TIFF image: " + source.damage);
    }
    LUMIPLOT_CHECK(check_complete(tiff.get(), source));
    return image;
}

}  // namespace lumiplot
