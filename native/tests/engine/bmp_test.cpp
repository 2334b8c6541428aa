/*
 * Checks the bytes of BMP files against the layout the format prescribes. An Image is allocated,
 * filled with known samples where pixels matter, written to a temporary directory and read back as
 * a string, and the tests then compare header fields at fixed offsets or the first pixel bytes.
 * Expected values are literals worked out by hand, so a change in rounding, row order or
 * compositing shows up as a byte difference. The last tests cover failures: sizes that do not fit
 * 32-bit fields, and a path that cannot be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "decoder_fixtures.hpp"
#include "engine/bmp/bmp_format.hpp"
#include "engine/bmp/write_bmp.hpp"
#include "engine/resample/enlarge.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::read_file;
using testing::TempDir;

// Reads a little-endian value by starting at the highest byte and shifting down to the lowest, so
// 5A 00 00 00 gives 90. All four bytes must lie inside the string, as operator[] does no range
// check.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast to an unsigned byte comes first because char may be signed: 0xFF would
        // otherwise widen to 0xFFFFFFFF and overwrite the bytes already gathered.
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    }
    return value;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                      static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. The file is read into the returned string while the directory object is still
// in scope.
std::string written_bmp(const Image& image) {
    const TempDir directory;
    const std::string path = directory / "out.bmp";
    EXPECT_TRUE(write_bmp(image, path).has_value());
    return read_file(path);
}

// Takes the start of the pixels from the header field at offset 10, so it works for every layout
// whether or not a palette or longer header comes first. The count may include row padding.
std::string pixel_bytes(const std::string& bmp, std::size_t count) {
    return bmp.substr(u32_at(bmp, 10), count);
}

struct HeaderCase {
    PixelLayout layout;
    std::uint32_t file_size;
    std::uint32_t data_offset;
    std::uint32_t header_length;
    std::uint16_t bits;
    std::uint32_t compression;
    std::uint32_t data_size;
};

class BmpHeader : public ::testing::TestWithParam<HeaderCase> {};

// A 1 x 1 source enlarged to 3 x 3, as the conversion writes it.
TEST_P(BmpHeader, OneEnlargedPixel) {
    const HeaderCase& expected = GetParam();
    // The samples are left unset since only the header is compared.
    const Image enlarged = *enlarge_reference(*Image::allocate(1, 1, expected.layout));
    const std::string bmp = written_bmp(enlarged);
    // A fatal check, so that a short file stops here instead of being indexed past its end below.
    ASSERT_EQ(bmp.size(), expected.file_size);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(bmp, 2), expected.file_size);
    EXPECT_EQ(u32_at(bmp, 6), 0u);
    EXPECT_EQ(u32_at(bmp, 10), expected.data_offset);
    EXPECT_EQ(u32_at(bmp, 14), expected.header_length);
    EXPECT_EQ(u32_at(bmp, 18), 3u);
    // A positive height means the rows are stored bottom-up.
    EXPECT_EQ(u32_at(bmp, 22), 3u);
    EXPECT_EQ(u16_at(bmp, 26), 1u);
    EXPECT_EQ(u16_at(bmp, 28), expected.bits);
    EXPECT_EQ(u32_at(bmp, 30), expected.compression);
    EXPECT_EQ(u32_at(bmp, 34), expected.data_size);
    EXPECT_EQ(u32_at(bmp, 46), expected.bits == 8 ? 256u : 0u);
}

// Sizes follow from 3 x 3 pixels with rows padded to 4 bytes. RGB rows take 9 bytes, padded to 12,
// so 36 in all after 14 + 40 header bytes. Grey adds a palette of 256 * 4 = 1024 bytes, giving 54
// + 1024 = 1078. RGBA needs no padding, but its header is 108 bytes long, giving 14 + 108 = 122.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpHeader,
    ::testing::Values(HeaderCase{PixelLayout::rgb8, 90, 54, 40, 24, 0, 36},
                      HeaderCase{PixelLayout::rgb16, 90, 54, 40, 24, 0, 36},
                      HeaderCase{PixelLayout::rgb_f32, 90, 54, 40, 24, 0, 36},
                      HeaderCase{PixelLayout::grey8, 1090, 1078, 40, 8, 0, 12},
                      HeaderCase{PixelLayout::grey_alpha16, 1090, 1078, 40, 8, 0, 12},
                      HeaderCase{PixelLayout::rgba8, 158, 122, 108, 32, 3, 36},
                      HeaderCase{PixelLayout::rgba_f32, 158, 122, 108, 32, 3, 36}));

TEST(Bmp, BitFieldHeaderDeclaresMasksAndSrgb) {
    const std::string bmp = written_bmp(*Image::allocate(1, 1, PixelLayout::rgba8));
    // The masks apply to a little-endian 32-bit pixel, so in the file the bytes run blue, green,
    // red, alpha.
    EXPECT_EQ(u32_at(bmp, 54), 0x00FF0000u);
    EXPECT_EQ(u32_at(bmp, 58), 0x0000FF00u);
    EXPECT_EQ(u32_at(bmp, 62), 0x000000FFu);
    EXPECT_EQ(u32_at(bmp, 66), 0xFF000000u);
    EXPECT_EQ(u32_at(bmp, 70), 0x73524742u);
    // These 48 bytes reach offset 122, where the pixels begin.
    EXPECT_EQ(bmp.substr(74, 48), std::string(48, '\0'));
}

TEST(Bmp, GreyPaletteMapsEveryByteToItsLevel) {
    const std::string bmp = written_bmp(*Image::allocate(1, 1, PixelLayout::grey8));
    for (int level = 0; level < 256; ++level) {
        const std::string entry = bmp.substr(54 + 4 * level, 4);
        const auto grey = static_cast<char>(level);
        ASSERT_EQ(entry, std::string({grey, grey, grey, '\0'})) << level;
    }
}

TEST(Bmp, RowsAreBottomUpBgrAndPaddedWithZeros) {
    Image image = *Image::allocate(1, 2, PixelLayout::rgb8);
    const std::uint8_t samples[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(image.samples<std::uint8_t>().data(), samples, sizeof samples);
    const std::string pixels = pixel_bytes(written_bmp(image), 8);
    // The explicit length keeps the embedded zeros, which would otherwise end the literal early.
    EXPECT_EQ(pixels, std::string("\x06\x05\x04\0\x03\x02\x01\0", 8));
}

TEST(Bmp, GreyAlphaLosesAlphaOverWhite) {
    Image image = *Image::allocate(3, 1, PixelLayout::grey_alpha8);
    const std::uint8_t samples[] = {0, 255, 0, 0, 100, 128};
    std::memcpy(image.samples<std::uint8_t>().data(), samples, sizeof samples);
    // Opaque black stays black, fully transparent black becomes white, half over white mixes.
    EXPECT_EQ(pixel_bytes(written_bmp(image), 4), std::string("\x00\xFF\xB1\x00", 4));
}

TEST(Bmp, RgbaKeepsAlphaAndShowsColourOverWhite) {
    Image image = *Image::allocate(2, 1, PixelLayout::rgba8);
    const std::uint8_t samples[] = {10, 20, 30, 255, 0, 0, 0, 0};
    std::memcpy(image.samples<std::uint8_t>().data(), samples, sizeof samples);
    EXPECT_EQ(pixel_bytes(written_bmp(image), 8),
              std::string("\x1E\x14\x0A\xFF\xFF\xFF\xFF\x00", 8));
}

TEST(Bmp, WideSamplesAreReducedToEightBits) {
    Image deep = *Image::allocate(3, 1, PixelLayout::grey16);
    const std::uint16_t levels[] = {0, 32896, 65535};
    std::memcpy(deep.samples<std::uint16_t>().data(), levels, sizeof levels);
    // 32896 is 128 * 257, so it reduces to exactly 0x80.
    EXPECT_EQ(pixel_bytes(written_bmp(deep), 4), std::string("\x00\x80\xFF\x00", 4));
}

// Float samples are linear light: clamped, then encoded with the sRGB curve, as viewers show
// them. Alpha is coverage, not light, and is reduced as it stands.
TEST(Bmp, FloatColourIsEncodedWithTheSrgbCurve) {
    const float ramp[] = {-0.5f, 0.0f, 0.001f, 0.01f, 0.05f, 0.18f, 0.5f, 0.8f, 1.0f, 4.0f};
    // The ends of the ramp show the clamping. 0.001 lies on the straight part of the curve: 0.001
    // * 12.92 * 255 is 3.29, stored as 3.
    const std::uint8_t encoded[] = {0, 0, 3, 25, 63, 118, 188, 231, 255, 255};
    Image floating = *Image::allocate(std::size(ramp), 1, PixelLayout::rgb_f32);
    for (std::size_t x = 0; x < std::size(ramp); ++x) {
        // All three channels get the same value, so the check does not depend on channel order.
        std::fill_n(&floating.samples<float>()[3 * x], 3, ramp[x]);
    }
    const std::string pixels = pixel_bytes(written_bmp(floating), 3 * std::size(ramp));
    for (std::size_t x = 0; x < std::size(ramp); ++x) {
        EXPECT_EQ(pixels.substr(3 * x, 3), std::string(3, static_cast<char>(encoded[x])))
            << "linear " << ramp[x];
    }

    Image translucent = *Image::allocate(1, 1, PixelLayout::rgba_f32);
    std::fill_n(translucent.samples<float>().data(), 4, 0.5f);
    // Grey 188 at alpha 128 over white.
    EXPECT_EQ(pixel_bytes(written_bmp(translucent), 4), std::string("\xDD\xDD\xDD\x80", 4));
}

// OpenEXR's colour is multiplied by alpha: divided out before compositing, grey 0.5 at half
// coverage shows as it does in a viewer, not darkened twice.
TEST(Bmp, HalfTransparentOpenExrPixelShowsItsGreyOverWhite) {
    const std::string name = "exr-half-transparent-grey.exr";
    const Result<Image> image = decode_as(name, read_fixture(name));
    ASSERT_TRUE(image) << image.error();
    const TempDir directory;
    const std::string path = directory / "out.bmp";
    ASSERT_TRUE(enlarge_to_bmp(*image, path).has_value());
    // Without the division, a stored 0.25 would encode to 137 and composite to about 196 rather
    // than 221, or 0xDD.
    EXPECT_EQ(pixel_bytes(read_file(path), 4), std::string("\xDD\xDD\xDD\x80", 4));
}

// Enlarging at 16 bits keeps detail that reducing to 8 bits first would round away.
TEST(Bmp, SixteenBitImagesAreEnlargedBeforeReduction) {
    Image deep = *Image::allocate(2, 1, PixelLayout::grey16);
    const std::uint16_t levels[] = {0, 641};  // 641 is 2.49 in 8 bits
    std::memcpy(deep.samples<std::uint16_t>().data(), levels, sizeof levels);
    // Reduced first, 0 and 2 would enlarge to 0 0 1 1 2 2.
    EXPECT_EQ(pixel_bytes(written_bmp(*enlarge_reference(deep)), 6),
              std::string("\x00\x00\x01\x02\x02\x03", 6));
}

TEST(Bmp, SizesBeyondThirtyTwoBitsFailBeforeWriting) {
    // 2^30 pixels of 4 bytes make a row of 2^32 bytes, one more than 32 bits can hold.
    const auto too_wide = bmp_geometry(1u << 30, 1, PixelLayout::rgba8);
    ASSERT_FALSE(too_wide.has_value());
    EXPECT_EQ(too_wide.error(), "The Image's dimensions are either too small or too large");
    // The pixels alone still fit: 0x3FFFFFF0 bytes a row times 4 rows is 2^32 - 64. Adding the 122
    // header bytes takes the file size past the limit.
    const auto file_too_large = bmp_geometry(0x3FFFFFF0u / 4, 4, PixelLayout::rgba8);
    ASSERT_FALSE(file_too_large.has_value());
    EXPECT_NE(file_too_large.error().find("calculated BMP header size larger than 2^32"),
              std::string::npos);
}

TEST(Bmp, UnwritablePathGivesTheSystemError) {
    const auto written =
        write_bmp(*Image::allocate(1, 1, PixelLayout::rgb8), "/nonexistent-dir/out.bmp");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumiplot
