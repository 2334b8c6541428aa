// The PNG, JPEG, GIF, WebP, TIFF, OpenEXR, AVIF and QOI decoders, run on real files through the
// extension table. The fixtures and the values below come from
// native/tests/fixtures/make-library-format-fixtures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "decoder_fixtures.hpp"

namespace lumiplot {
namespace {

using L = PixelLayout;

// The 7 x 5 pattern at three pixels: red 30x + 10, green 40y + 20, blue 13xy mod 256,
// alpha 255 - 35x, grey 20x + 30y + 5; 16-bit samples are v * 257 + x + 2y.
const std::vector<Probe> pattern_rgb{
    {0, 0, {10, 20, 0}}, {6, 4, {190, 180, 56}}, {3, 2, {100, 100, 78}}};
const std::vector<Probe> pattern_rgba{
    {0, 0, {10, 20, 0, 255}}, {6, 4, {190, 180, 56, 45}}, {3, 2, {100, 100, 78, 150}}};
const std::vector<Probe> pattern_grey{{0, 0, {5}}, {6, 4, {245}}, {3, 2, {125}}};
const std::vector<Probe> pattern_grey_alpha{
    {0, 0, {5, 255}}, {6, 4, {245, 45}}, {3, 2, {125, 150}}};
const std::vector<Probe> pattern_rgb16{
    {0, 0, {2570, 5140, 0}}, {6, 4, {48844, 46274, 14406}}, {3, 2, {25707, 25707, 20053}}};
const std::vector<Probe> pattern_rgba16{{0, 0, {2570, 5140, 0, 65535}},
                                        {6, 4, {48844, 46274, 14406, 11579}},
                                        {3, 2, {25707, 25707, 20053, 38557}}};
const std::vector<Probe> pattern_grey16{{0, 0, {1285}}, {6, 4, {62979}}, {3, 2, {32132}}};
// Floats: red x / 8, green y / 4 + 0.125, blue 2.5 (beyond 1: kept), alpha 1 - x / 8. OpenEXR
// files store the colour multiplied by alpha.
const std::vector<Probe> pattern_float{
    {0, 0, {0, 0.125, 2.5}}, {6, 4, {0.75, 1.125, 2.5}}, {3, 2, {0.375, 0.625, 2.5}}};
const std::vector<Probe> pattern_float_alpha{{0, 0, {0, 0.125, 2.5, 1}},
                                             {6, 4, {0.75, 1.125, 2.5, 0.25}},
                                             {3, 2, {0.375, 0.625, 2.5, 0.625}}};
const std::vector<Probe> pattern_red_as_grey_float{
    {0, 0, {0, 0, 0}}, {6, 4, {0.75, 0.75, 0.75}}, {3, 2, {0.375, 0.375, 0.375}}};

// 16 x 16 quadrants of flat colour, for lossy formats: top left, top right, bottom left,
// bottom right.
const std::vector<Probe> quadrants_rgb{{4, 4, {220, 30, 30}},
                                       {12, 4, {30, 200, 40}},
                                       {4, 12, {20, 40, 210}},
                                       {12, 12, {240, 240, 240}}};
const std::vector<Probe> quadrants_unit{{4, 4, {220 / 255.0, 30 / 255.0, 30 / 255.0}},
                                        {12, 4, {30 / 255.0, 200 / 255.0, 40 / 255.0}},
                                        {4, 12, {20 / 255.0, 40 / 255.0, 210 / 255.0}},
                                        {12, 12, {240 / 255.0, 240 / 255.0, 240 / 255.0}}};
const std::vector<Probe> quadrants_grey{
    {4, 4, {30}}, {12, 4, {100}}, {4, 12, {170}}, {12, 12, {240}}};
// Colour is only meaningful where alpha is not zero.
const std::vector<Probe> quadrants_rgba{
    {4, 4, {220, 30, 30, 255}}, {12, 4, {30, 200, 40, 128}}, {12, 12, {240, 240, 240, 64}}};

// Patches of known sRGB colours stored as CIELab (white D50): white, black, the grey of L* 50,
// a red; a green, a blue, a skin tone, a steel blue. Each comes back within 2 of its 8-bit value.
const std::vector<Probe> lab_patches{{0, 0, {255, 255, 255}}, {1, 0, {0, 0, 0}},
                                     {2, 0, {119, 119, 119}}, {3, 0, {220, 30, 30}},
                                     {0, 1, {30, 200, 40}},   {1, 1, {20, 40, 210}},
                                     {2, 1, {200, 150, 100}}, {3, 1, {70, 130, 180}}};
const std::vector<Probe> lab_patches16 = [] {
    std::vector<Probe> wide = lab_patches;
    for (Probe& probe : wide) {
        for (double& sample : probe.samples) {
            sample *= 257;
        }
    }
    return wide;
}();

const std::vector<Probe> pattern_grey_alpha16{
    {0, 0, {1285, 65535}}, {6, 4, {62979, 11579}}, {3, 2, {32132, 38557}}};

const DecoderFixture library_fixtures[] = {
    {"png-grey8.png", 7, 5, L::grey8, 0, pattern_grey},
    {"png-grey-alpha8.png", 7, 5, L::grey_alpha8, 0, pattern_grey_alpha},
    {"png-rgb8.png", 7, 5, L::rgb8, 0, pattern_rgb},
    {"png-rgb8-interlaced.png", 7, 5, L::rgb8, 0, pattern_rgb},
    {"png-rgba8.png", 7, 5, L::rgba8, 0, pattern_rgba},
    {"png-grey16.png", 7, 5, L::grey16, 0, pattern_grey16},
    {"png-grey-alpha16.png", 7, 5, L::grey_alpha16, 0, pattern_grey_alpha16},
    {"png-rgb16.png", 7, 5, L::rgb16, 0, pattern_rgb16},
    {"png-rgba16.png", 7, 5, L::rgba16, 0, pattern_rgba16},
    {"png-palette.png", 7, 5, L::rgb8, 0, pattern_rgb},
    // Palette entry 0, used by the top left pixel only, is transparent.
    {"png-palette-transparent.png",
     7,
     5,
     L::rgba8,
     0,
     {{0, 0, {10, 20, 0, 0}}, {6, 4, {190, 180, 56, 255}}, {3, 2, {100, 100, 78, 255}}}},
    // Grey level 5 is the colour key.
    {"png-grey8-key.png", 7, 5, L::grey_alpha8, 0, {{0, 0, {5, 0}}, {6, 4, {245, 255}}}},
    {"png-bilevel.png", 7, 5, L::grey8, 0, {{0, 0, {0}}, {6, 4, {255}}, {3, 2, {0}}}},
    // The default image of an animation is its first frame.
    {"png-animated.apng", 7, 5, L::rgb8, 0, pattern_rgb},

    {"jpeg-baseline-420.jpg", 16, 16, L::rgb8, 12, quadrants_rgb},
    {"jpeg-progressive-444.jpg", 16, 16, L::rgb8, 12, quadrants_rgb},
    {"jpeg-arithmetic.jpg", 16, 16, L::rgb8, 12, quadrants_rgb},
    {"jpeg-grey.jpg", 16, 16, L::grey8, 4, quadrants_grey},
    {"jpeg-adobe-cmyk.jpg", 16, 16, L::rgb8, 12, quadrants_rgb},
    // Stored red left, blue right, tagged "turned a quarter clockwise": red on top, blue below.
    {"jpeg-exif-rotated.jpg", 8, 16, L::rgb8, 12, {{4, 2, {220, 30, 30}}, {4, 13, {20, 40, 210}}}},
    // A bad Huffman code near the end of the scan: libjpeg warns and recovers, and the picture
    // is the one ImageMagick shows, the damage in the bottom right corner.
    {"jpeg-bad-huffman-code.jpg",
     16,
     16,
     L::rgb8,
     0,
     {{4, 4, {223, 29, 30}},
      {12, 4, {31, 199, 41}},
      {4, 12, {19, 40, 211}},
      {12, 12, {239, 240, 242}},
      {15, 15, {234, 243, 240}}}},

    // Reading stops after the first frame, as viewers read a still picture: the loss of what
    // follows it (the trailer, here the last byte) goes unnoticed, and so does the loss of the
    // empty block that closes the frame's data when all of it is there.
    {"gif-7x5.gif", 7, 5, L::rgb8, 0, pattern_rgb, 2},
    {"gif-transparent.gif",
     7,
     5,
     L::rgba8,
     0,
     {{0, 0, {10, 20, 0, 0}}, {6, 4, {190, 180, 56, 255}}},
     2},
    {"gif-interlaced.gif",
     16,
     16,
     L::rgb8,
     0,
     {{3, 1, {25, 25, 25}}, {8, 7, {115, 115, 115}}, {15, 15, {235, 235, 235}}},
     2},
    // A 3 x 2 frame at (2, 1) on a 7 x 5 screen.
    {"gif-offset-frame.gif",
     7,
     5,
     L::rgba8,
     0,
     {{2, 1, {200, 0, 0, 255}},
      {4, 2, {200, 0, 0, 255}},
      {0, 0, {0, 0, 0, 0}},
      {5, 1, {0, 0, 0, 0}}},
     2},
    // The second frame and the trailer, 33 bytes, are never read.
    {"gif-animated.gif", 7, 5, L::rgb8, 0, pattern_rgb, 34},
    // No colour table at all: each index shows as the grey of its level, as Pillow shows it.
    {"gif-no-colour-table.gif",
     7,
     5,
     L::rgb8,
     0,
     {{0, 0, {5, 5, 5}}, {6, 4, {245, 245, 245}}, {3, 2, {125, 125, 125}}},
     2},
    // After the picture, six bytes that are no record, or nothing, not even the trailer: giflib
    // would say "Wrong record type detected" and "Failed to read from given file" on reading
    // on; Pillow, ImageMagick and libvips show the picture.
    {"gif-wrong-record-after-image.gif", 7, 5, L::rgb8, 0, pattern_rgb, 7},
    {"gif-no-trailer.gif", 7, 5, L::rgb8, 0, pattern_rgb, 1},

    // The file ends 40 bytes into the second of the frame's two data blocks: the first block's
    // 303 pixels (12 rows and 15 pixels of the 13th) are shown, the rest is transparent, as
    // GdkPixbuf shows it. Cut further back to the first block's end, it shows the same.
    {"gif-cut-in-first-frame.gif",
     24,
     16,
     L::rgba8,
     0,
     {{1, 0, {56, 199, 24, 255}},
      {5, 3, {8, 247, 40, 255}},
      {23, 11, {184, 71, 152, 255}},
      {13, 12, {56, 199, 24, 255}},
      {14, 12, {0, 255, 0, 255}},
      {15, 12, {0, 0, 0, 0}},
      {0, 13, {0, 0, 0, 0}},
      {23, 15, {0, 0, 0, 0}}},
     41},

    {"webp-lossless-rgb.webp", 7, 5, L::rgb8, 0, pattern_rgb},
    {"webp-lossless-rgba.webp", 7, 5, L::rgba8, 0, pattern_rgba},
    {"webp-lossy.webp", 16, 16, L::rgb8, 12, quadrants_rgb},
    {"webp-lossy-alpha.webp", 16, 16, L::rgba8, 12, quadrants_rgba},
    {"webp-animated.webp", 7, 5, L::rgb8, 0, pattern_rgb},

    {"tiff-rgb8.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    {"tiff-rgb8-lzw.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    {"tiff-tiled.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    {"tiff-two-pages.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    // The pattern stored with its first row at the bottom: shown upside down, not mirrored.
    {"tiff-orientation-bottom-left.tif",
     7,
     5,
     L::rgb8,
     0,
     {{0, 0, {10, 180, 0}}, {6, 4, {190, 20, 0}}, {3, 2, {100, 100, 78}}}},
    {"tiff-palette.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    {"tiff-grey8-deflate.tif", 7, 5, L::grey8, 0, pattern_grey},
    {"tiff-miniswhite8.tif", 7, 5, L::grey8, 0, pattern_grey},
    {"tiff-grey-alpha8.tif", 7, 5, L::grey_alpha8, 0, pattern_grey_alpha},
    {"tiff-rgba8-unassociated.tif", 7, 5, L::rgba8, 0, pattern_rgba},
    // Colour multiplied by alpha and rounded: dividing it out again is off by a few.
    {"tiff-rgba8-associated.tif", 7, 5, L::rgba8, 3, pattern_rgba},
    {"tiff-grey16.tif", 7, 5, L::grey16, 0, pattern_grey16},
    {"tiff-rgb16-planar.tif", 7, 5, L::rgb16, 0, pattern_rgb16},
    {"tiff-rgb16-big-endian.tif", 7, 5, L::rgb16, 0, pattern_rgb16},
    {"tiff-rgba16.tif", 7, 5, L::rgba16, 0, pattern_rgba16},
    {"tiff-float-rgb.tif", 7, 5, L::rgb_f32, 1e-6, pattern_float},
    {"tiff-float-grey.tif", 7, 5, L::rgb_f32, 1e-6, pattern_red_as_grey_float},
    // Left half black; in the right half every third row is black.
    {"tiff-bilevel-g4.tif",
     16,
     8,
     L::grey8,
     0,
     {{2, 2, {0}}, {12, 0, {0}}, {12, 1, {255}}, {12, 3, {0}}, {15, 7, {255}}}},
    {"tiff-cmyk.tif", 16, 16, L::rgb8, 2, quadrants_rgb},
    {"tiff-cielab8.tif", 4, 2, L::rgb8, 2, lab_patches},
    {"tiff-cielab16.tif", 4, 2, L::rgb16, 2 * 257, lab_patches16},
    {"tiff-jpeg-ycbcr.tif", 16, 16, L::rgb8, 12, quadrants_rgb},
    // Integer samples of 12, 24 and 32 bits, scaled to 16 bits as ImageMagick scales them: 12
    // bits hold the pattern rounded, and the values are ImageMagick's; 24 and 32 bits hold it
    // exactly (ImageMagick reads 24-bit samples wrong; the fixture script checks them). The
    // colour files end in the white point and primaries, 64 bytes, which libtiff leaves out
    // with a warning when they are cut off, as it leaves out any tag it cannot read.
    {"tiff-grey12.tif", 7, 5, L::grey16, 0, {{0, 0, {1264}}, {6, 4, {62958}}, {3, 2, {32103}}}},
    {"tiff-rgb12.tif",
     7,
     5,
     L::rgb16,
     0,
     {{0, 0, {2561, 5121, 0}}, {6, 4, {48827, 46267, 14387}}, {3, 2, {25702, 25702, 20053}}},
     64},
    {"tiff-rgb24-big-endian.tif", 7, 5, L::rgb16, 0, pattern_rgb16, 64},
    {"tiff-grey32.tif", 7, 5, L::grey16, 0, pattern_grey16},
    {"tiff-rgba32-big-endian.tif", 7, 5, L::rgba16, 0, pattern_rgba16, 64},
    // Signed integer samples, the most negative black and the most positive white: 16-bit
    // grey as ImageMagick shows it, and 32-bit RGB, which ImageMagick takes for unsigned.
    {"tiff-grey16-signed.tif", 7, 5, L::grey16, 0, pattern_grey16},
    {"tiff-rgb32-signed.tif", 7, 5, L::rgb16, 0, pattern_rgb16},
    // libtiff warns that the strip byte count of zero is bogus and works it out from the
    // image's height.
    {"tiff-rgb8-zero-strip-byte-count.tif", 7, 5, L::rgb8, 0, pattern_rgb},
    // Old-style JPEG: libtiff warns that the mode is deprecated, then decodes it as
    // ImageMagick and Pillow show it.
    {"tiff-old-style-jpeg.tif",
     16,
     16,
     L::rgb8,
     0,
     {{4, 4, {223, 28, 32}},
      {12, 4, {31, 199, 44}},
      {4, 12, {21, 38, 212}},
      {12, 12, {243, 238, 245}}}},

    {"exr-half-rgb.exr", 7, 5, L::rgb_f32, 1e-6, pattern_float},
    {"exr-float-rgba.exr", 7, 5, L::rgba_f32, 1e-6, pattern_float_alpha},
    {"exr-luminance.exr", 7, 5, L::rgb_f32, 1e-6, pattern_red_as_grey_float},
    {"exr-offset-window.exr", 7, 5, L::rgb_f32, 1e-6, pattern_float},
    {"exr-tiled-zip.exr", 7, 5, L::rgba_f32, 1e-6, pattern_float_alpha},
    {"exr-half-transparent-grey.exr", 1, 1, L::rgba_f32, 1e-6, {{0, 0, {0.5, 0.5, 0.5, 0.5}}}},
    {"exr-multipart.exr", 7, 5, L::rgb_f32, 1e-6, pattern_float},
    // The quadrants written by ImageMagick as value / 255, in half floats.
    {"exr-piz.exr", 16, 16, L::rgb_f32, 0.002, quadrants_unit},
    // Luminance with chroma at half resolution, filtered back up: colours come back roughly.
    {"exr-luminance-chroma.exr", 16, 16, L::rgb_f32, 0.1, quadrants_unit},

    {"avif-lossless-rgb8.avif", 7, 5, L::rgb8, 0, pattern_rgb},
    {"avif-lossless-rgba8.avif", 7, 5, L::rgba8, 0, pattern_rgba},
    // Stored at 10 bits: each sample is within one 10-bit step of its 16-bit source.
    {"avif-lossless-rgb10.avif", 7, 5, L::rgb16, 65, pattern_rgb16},
    {"avif-grey.avif", 16, 16, L::grey8, 4, quadrants_grey},
    {"avif-lossy-420.avif", 16, 16, L::rgb8, 16, quadrants_rgb},
    // avifenc gives image sequences an alpha plane, here wholly opaque.
    {"avif-animated.avif",
     7,
     5,
     L::rgba8,
     0,
     {{0, 0, {10, 20, 0, 255}}, {6, 4, {190, 180, 56, 255}}, {3, 2, {100, 100, 78, 255}}}},

    {"qoi-rgb.qoi", 7, 5, L::rgb8, 0, pattern_rgb},
    {"qoi-rgba.qoi", 7, 5, L::rgba8, 0, pattern_rgba},
    {"qoi-runs-and-differences.qoi",
     16,
     16,
     L::rgb8,
     0,
     {{0, 0, {220, 30, 30}},
      {1, 0, {221, 29, 30}},
      {2, 0, {220, 28, 30}},
      {5, 1, {235, 55, 40}},
      {7, 1, {241, 65, 44}},
      {12, 12, {240, 240, 240}}}},
};

// Header patches that make a small real file claim a picture far beyond 512 MiB.
void put_big_endian(std::vector<std::uint8_t>& file, std::size_t at, std::uint64_t value,
                    int size) {
    for (int i = 0; i < size; ++i) {
        file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    }
}

void put_little_endian(std::vector<std::uint8_t>& file, std::size_t at, std::uint64_t value,
                       int size) {
    for (int i = 0; i < size; ++i) {
        file.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::size_t find(const std::vector<std::uint8_t>& file, std::string_view marker) {
    const auto found = std::search(
        file.begin(), file.end(), marker.begin(), marker.end(),
        [](std::uint8_t byte, char wanted) { return byte == static_cast<std::uint8_t>(wanted); });
    EXPECT_NE(found, file.end()) << "no " << marker;
    return static_cast<std::size_t>(found - file.begin());
}

void claim_huge_png(std::vector<std::uint8_t>& file) {
    put_big_endian(file, 16, 100000, 4);  // width and height in the header chunk
    put_big_endian(file, 20, 100000, 4);
    put_big_endian(file, 29, crc32(0, file.data() + 12, 17), 4);
}

void claim_huge_jpeg(std::vector<std::uint8_t>& file) {
    const std::size_t frame = find(file, "\xff\xc0");  // start of a baseline frame
    put_big_endian(file, frame + 5, 65000, 2);
    put_big_endian(file, frame + 7, 65000, 2);
}

void claim_huge_gif(std::vector<std::uint8_t>& file) {
    put_little_endian(file, 6, 65535, 2);  // logical screen
    put_little_endian(file, 8, 65535, 2);
}

void claim_huge_webp(std::vector<std::uint8_t>& file) {
    // Lossless header: 14 bits of width - 1 and 14 of height - 1, then flags.
    const std::size_t size_bits = find(file, "VP8L") + 9;
    put_little_endian(file, size_bits, (file[size_bits + 3] & 0xf0u) << 24 | 0x0fffffffu, 4);
}

std::uint32_t load_little_endian(const std::vector<std::uint8_t>& file, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= std::uint32_t{file.at(at + i)} << (8 * i);
    }
    return value;
}

// A tag of the first directory of a little-endian TIFF, with one SHORT or LONG value.
struct TiffEntry {
    std::size_t at;  // of the entry's tag number
    int value_size;
};

TiffEntry tiff_entry(const std::vector<std::uint8_t>& file, int tag) {
    EXPECT_EQ(file[0], 'I');
    const std::size_t directory = load_little_endian(file, 4, 4);
    const std::size_t entries = load_little_endian(file, directory, 2);
    for (std::size_t entry = directory + 2; entry < directory + 2 + 12 * entries; entry += 12) {
        if (load_little_endian(file, entry, 2) == static_cast<std::uint32_t>(tag)) {
            return {entry, load_little_endian(file, entry + 2, 2) == 3 ? 2 : 4};
        }
    }
    ADD_FAILURE() << "no tag " << tag;
    return {0, 0};
}

std::uint32_t tiff_value(const std::vector<std::uint8_t>& file, int tag) {
    const TiffEntry entry = tiff_entry(file, tag);
    return load_little_endian(file, entry.at + 8, entry.value_size);
}

void set_tiff_value(std::vector<std::uint8_t>& file, int tag, std::uint32_t value) {
    const TiffEntry entry = tiff_entry(file, tag);
    put_little_endian(file, entry.at + 8, value, entry.value_size);
}

constexpr int tiff_strip_offsets = 273;
constexpr int tiff_strip_byte_counts = 279;

void claim_huge_tiff(std::vector<std::uint8_t>& file) {
    set_tiff_value(file, 256, 65535);  // width
    set_tiff_value(file, 257, 65535);  // height
}

void claim_huge_exr(std::vector<std::uint8_t>& file) {
    const std::size_t window = find(file, std::string_view("dataWindow\0box2i\0", 17)) + 21;
    put_little_endian(file, window + 8, 99999, 4);   // last column
    put_little_endian(file, window + 12, 99999, 4);  // last row
}

void claim_huge_avif(std::vector<std::uint8_t>& file) {
    const std::size_t extents = find(file, "ispe") + 8;
    put_big_endian(file, extents, 16000, 4);
    put_big_endian(file, extents + 4, 16000, 4);
}

void claim_huge_qoi(std::vector<std::uint8_t>& file) {
    put_big_endian(file, 4, 100000, 4);
    put_big_endian(file, 8, 100000, 4);
}

struct HugeClaim {
    const char* fixture;
    void (*patch)(std::vector<std::uint8_t>&);
};

void PrintTo(const HugeClaim& claim, std::ostream* out) {
    *out << claim.fixture;
}

class HugeClaimDecoder : public testing::TestWithParam<HugeClaim> {};

TEST_P(HugeClaimDecoder, RefusesBeyondTheDefaultLimit) {
    std::vector<std::uint8_t> file = read_fixture(GetParam().fixture);
    GetParam().patch(file);
    const Result<Image> image = decode_as(GetParam().fixture, file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "Memory limit exceeded");
}

INSTANTIATE_TEST_SUITE_P(Headers, HugeClaimDecoder,
                         testing::Values(HugeClaim{"png-rgb8.png", claim_huge_png},
                                         HugeClaim{"jpeg-baseline-420.jpg", claim_huge_jpeg},
                                         HugeClaim{"gif-7x5.gif", claim_huge_gif},
                                         HugeClaim{"webp-lossless-rgb.webp", claim_huge_webp},
                                         HugeClaim{"tiff-rgb8.tif", claim_huge_tiff},
                                         HugeClaim{"exr-half-rgb.exr", claim_huge_exr},
                                         HugeClaim{"avif-lossless-rgb8.avif", claim_huge_avif},
                                         HugeClaim{"qoi-rgb.qoi", claim_huge_qoi}));

// OpenEXR allocates an attribute's declared size before it reads it: one that claims more than
// the file holds (here a string of 1.9 GB in a 775-byte file) is refused before it is read.
TEST(ExrDecoder, RefusesAnAttributeLargerThanTheFile) {
    for (const char* fixture : {"exr-half-rgb.exr", "exr-multipart.exr"}) {
        std::vector<std::uint8_t> file = read_fixture(fixture);
        const std::size_t size = find(file, std::string_view("channels\0chlist\0", 16)) + 16;
        put_little_endian(file, size, 1946157067, 4);
        const Result<Image> image = decode_as(fixture, file);
        ASSERT_FALSE(image) << fixture;
        EXPECT_NE(image.error().find("the header runs past the end of the file"), std::string::npos)
            << image.error();
    }
}

// Found by fuzzing: a header with two data windows, 2 x 16 and 16 million x 16. The limits
// were checked against the first, while the luminance-chroma reader sized its line buffers
// from the second and asked for over 4 GB before a pixel was read.
TEST(ExrDecoder, RefusesAnAttributeNamedTwiceBeforeReadingPixels) {
    for (const char* fixture : {"exr-data-window-twice-a.exr", "exr-data-window-twice-b.exr"}) {
        const std::vector<std::uint8_t> file = read_fixture(fixture);
        ASSERT_FALSE(file.empty()) << fixture;
        const Result<Image> image = decode_as(fixture, file);
        ASSERT_FALSE(image) << fixture;
        EXPECT_EQ(image.error(),
                  "Invalid OpenEXR image: the header holds the attribute \"dataWindow\" twice")
            << fixture;
    }
}

// The white of CIELab is sRGB's white exactly, not a tint of it.
TEST(TiffDecoder, GivesWhiteForTheWhiteOfCielab) {
    const Result<Image> image = decode_as("tiff-cielab8.tif", read_fixture("tiff-cielab8.tif"));
    ASSERT_TRUE(image) << image.error();
    const auto white = image->row<std::uint8_t>(0).first(3);
    EXPECT_EQ(std::vector(white.begin(), white.end()), (std::vector<std::uint8_t>{255, 255, 255}));
}

// Damage that libtiff reports and works around by making pixels up, and rows that the file
// does not hold: each is a failure in the words of libtiff or of the decoder.
struct DamagedTiff {
    const char* fixture;
    void (*damage)(std::vector<std::uint8_t>&);
    const char* cause;
};

void PrintTo(const DamagedTiff& damaged, std::ostream* out) {
    *out << damaged.fixture << ", " << damaged.cause;
}

// The strip's byte count holds four of its five rows; the fifth follows it in the file.
void shorten_uncompressed_strip(std::vector<std::uint8_t>& file) {
    set_tiff_value(file, tiff_strip_byte_counts, tiff_value(file, tiff_strip_byte_counts) / 5 * 4);
}

// The fax-coded strip ends halfway: its last rows are missing.
void halve_fax_strip(std::vector<std::uint8_t>& file) {
    set_tiff_value(file, tiff_strip_byte_counts, tiff_value(file, tiff_strip_byte_counts) / 2);
}

// Bits of the fax-coded strip scrambled in its middle.
void scramble_fax_strip(std::vector<std::uint8_t>& file) {
    const std::size_t middle =
        tiff_value(file, tiff_strip_offsets) + tiff_value(file, tiff_strip_byte_counts) / 3;
    for (std::size_t at = middle; at < middle + 4; ++at) {
        file.at(at) ^= 0x55;
    }
}

class DamagedTiffDecoder : public testing::TestWithParam<DamagedTiff> {};

TEST_P(DamagedTiffDecoder, FailsInItsWords) {
    std::vector<std::uint8_t> file = read_fixture(GetParam().fixture);
    GetParam().damage(file);
    const Result<Image> image = decode_as(GetParam().fixture, file);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().starts_with("Invalid TIFF image: ")) << image.error();
    EXPECT_NE(image.error().find(GetParam().cause), std::string::npos) << image.error();
}

// The strip's byte count is cut as above, and the file after it: the rows that libtiff then
// reads lie past the end of the file.
void shorten_uncompressed_strip_and_file(std::vector<std::uint8_t>& file) {
    shorten_uncompressed_strip(file);
    file.resize(tiff_value(file, tiff_strip_offsets) + tiff_value(file, tiff_strip_byte_counts));
}

INSTANTIATE_TEST_SUITE_P(
    Strips, DamagedTiffDecoder,
    testing::Values(DamagedTiff{"tiff-rgb8.tif", shorten_uncompressed_strip_and_file,
                                "TIFFReadEncodedStrip: Read error"},
                    DamagedTiff{"tiff-bilevel-g4.tif", halve_fax_strip, "Fax4Decode: "},
                    DamagedTiff{"tiff-bilevel-g4.tif", scramble_fax_strip, "Fax4Decode: "}));

// libtiff warns that the byte count, which holds four of the five rows, is bogus, and reads the
// strip by the image's height instead: the fifth row follows in the file, so nothing is lost.
TEST(TiffDecoder, ReadsAStripWhoseByteCountLibtiffWorksOut) {
    std::vector<std::uint8_t> file = read_fixture("tiff-rgb8.tif");
    shorten_uncompressed_strip(file);
    const Result<Image> image = decode_as("tiff-rgb8.tif", file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->row<std::uint8_t>(4)[6 * 3], 190);
}

// A warning that loses no pixel, such as one about a tag libtiff does not know, stays silent.
TEST(TiffDecoder, DecodesAFileWithAnUnknownTag) {
    std::vector<std::uint8_t> file = read_fixture("tiff-rgb8.tif");
    put_little_endian(file, tiff_entry(file, 284).at, 65000, 2);  // was the planar configuration
    const Result<Image> image = decode_as("tiff-rgb8.tif", file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->row<std::uint8_t>(4)[6 * 3], 190);
}

INSTANTIATE_TEST_SUITE_P(Library, DecoderFixtureTest, ::testing::ValuesIn(library_fixtures),
                         fixture_test_name);

}  // namespace
}  // namespace lumiplot
