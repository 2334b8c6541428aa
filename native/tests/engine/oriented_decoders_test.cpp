// Files that record an orientation are decoded upright, as viewers show them: JPEG, PNG and WebP
// through EXIF, TIFF through its Orientation tag, AVIF through its clean aperture, rotation and
// mirror. The fixtures come from native/tests/fixtures/make-library-format-fixtures: one upright
// picture stored turned back in each of the eight orientations, so that every file shows it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "decoder_fixtures.hpp"

namespace lumiplot {
namespace {

using L = PixelLayout;
using Rgb = std::array<int, 3>;

// The 7 x 5 pattern: red 30x + 10, green 40y + 20, blue 13xy mod 256; no two pixels alike.
Rgb pattern(std::uint32_t x, std::uint32_t y) {
    return {static_cast<int>(30 * x + 10), static_cast<int>(40 * y + 20),
            static_cast<int>(13 * x * y % 256)};
}

// For JPEG, 24 x 16: 8 x 8 blocks of flat colour, three across and two down.
Rgb blocks(std::uint32_t x, std::uint32_t y) {
    static constexpr Rgb colours[] = {{220, 30, 30},   {30, 200, 40}, {20, 40, 210},
                                      {240, 240, 240}, {30, 30, 30},  {230, 200, 20}};
    return colours[y / 8 * 3 + x / 8];
}

struct UprightPicture {
    std::uint32_t width;
    std::uint32_t height;
    Rgb (*colour)(std::uint32_t x, std::uint32_t y);
};

constexpr UprightPicture pattern_picture{7, 5, pattern};
constexpr UprightPicture blocks_picture{24, 16, blocks};

struct OrientedFormat {
    const char* prefix;  // the fixtures are PREFIX-orientation-N.EXTENSION, N from 1 to 8
    const char* extension;
    UprightPicture upright;
    double tolerance;
};

const OrientedFormat oriented_formats[] = {
    {"jpeg", "jpg", blocks_picture, 4},   {"png", "png", pattern_picture, 0},
    {"webp", "webp", pattern_picture, 0}, {"tiff", "tif", pattern_picture, 0},
    {"avif", "avif", pattern_picture, 0},
};

std::string oriented_fixture(const OrientedFormat& format, int orientation) {
    return std::string(format.prefix) + "-orientation-" + std::to_string(orientation) + "." +
           format.extension;
}

std::vector<double> rgb_samples(Rgb colour) {
    return {static_cast<double>(colour[0]), static_cast<double>(colour[1]),
            static_cast<double>(colour[2])};
}

Probe probe_at(const UprightPicture& picture, std::uint32_t x, std::uint32_t y) {
    return {x, y, rgb_samples(picture.colour(x, y))};
}

// Each oriented file, and the cropped AVIF files, through the checks that every fixture gets.
std::vector<DecoderFixture> oriented_fixtures() {
    static std::deque<std::string> names;  // a deque keeps each name where it is
    std::vector<DecoderFixture> fixtures;
    for (const OrientedFormat& format : oriented_formats) {
        const UprightPicture& up = format.upright;
        for (int orientation = 1; orientation <= 8; ++orientation) {
            names.push_back(oriented_fixture(format, orientation));
            fixtures.push_back(
                {names.back().c_str(),
                 up.width,
                 up.height,
                 L::rgb8,
                 format.tolerance,
                 {probe_at(up, 0, 0), probe_at(up, up.width - 1, 0), probe_at(up, 0, up.height - 1),
                  probe_at(up, up.width - 1, up.height - 1)}});
        }
    }
    // Columns 1 to 4 and rows 1 to 3 of the pattern; then turned a quarter anticlockwise and
    // mirrored top to bottom, which together transpose it.
    fixtures.push_back({"avif-clean-aperture.avif",
                        4,
                        3,
                        L::rgb8,
                        0,
                        {{0, 0, rgb_samples(pattern(1, 1))}, {3, 2, rgb_samples(pattern(4, 3))}},
                        0,
                        7,
                        5});
    fixtures.push_back({"avif-clean-aperture-turned.avif",
                        3,
                        4,
                        L::rgb8,
                        0,
                        {{0, 0, rgb_samples(pattern(1, 1))},
                         {2, 0, rgb_samples(pattern(1, 3))},
                         {0, 3, rgb_samples(pattern(4, 1))},
                         {2, 3, rgb_samples(pattern(4, 3))}},
                        0,
                        7,
                        5});
    return fixtures;
}

INSTANTIATE_TEST_SUITE_P(Oriented, DecoderFixtureTest, ::testing::ValuesIn(oriented_fixtures()),
                         fixture_test_name);

void expect_upright(const Image& image, const UprightPicture& upright, double tolerance) {
    ASSERT_EQ(image.width(), upright.width);
    ASSERT_EQ(image.height(), upright.height);
    ASSERT_EQ(image.layout(), L::rgb8);
    int wrong = 0;
    for (std::uint32_t y = 0; y < upright.height; ++y) {
        for (std::uint32_t x = 0; x < upright.width; ++x) {
            const Rgb expected = upright.colour(x, y);
            for (int channel = 0; channel < 3; ++channel) {
                const int got = image.row<std::uint8_t>(y)[x * 3 + channel];
                if (std::abs(got - expected[channel]) > tolerance && ++wrong <= 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << channel << ": "
                                  << got << ", upright " << expected[channel];
                }
            }
        }
    }
}

class EveryOrientation
    : public ::testing::TestWithParam<std::tuple<OrientedFormat, int /* orientation */>> {};

// Every pixel, so that any wrong turn or mirror shows.
TEST_P(EveryOrientation, DecodesTheUprightPicture) {
    const auto& [format, orientation] = GetParam();
    const std::string name = oriented_fixture(format, orientation);
    const Result<Image> image = decode_as(name, read_fixture(name));
    ASSERT_TRUE(image) << name << ": " << image.error();
    expect_upright(*image, format.upright, format.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryOrientation,
                         ::testing::Combine(::testing::ValuesIn(oriented_formats),
                                            ::testing::Range(1, 9)),
                         [](const ::testing::TestParamInfo<EveryOrientation::ParamType>& info) {
                             return std::string(std::get<0>(info.param).prefix) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Faults in what the file records about its orientation, each made in a copy of a file stored
// turned a quarter: the picture must come out as stored, as from the same file saying 1.
std::size_t find_bytes(const std::vector<std::uint8_t>& file,
                       const std::vector<std::uint8_t>& wanted) {
    const auto found = std::search(file.begin(), file.end(), wanted.begin(), wanted.end());
    return found == file.end() ? std::string::npos : static_cast<std::size_t>(found - file.begin());
}

// The Orientation entry of a TIFF directory, in either byte order: its tag, type (SHORT) and
// count (1); the value follows.
struct OrientationEntry {
    std::size_t at;
    bool big_endian;
};

OrientationEntry orientation_entry(const std::vector<std::uint8_t>& file) {
    const std::size_t little = find_bytes(file, {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00});
    if (little != std::string::npos) {
        return {little, false};
    }
    const std::size_t big = find_bytes(file, {0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01});
    EXPECT_NE(big, std::string::npos) << "no Orientation entry";
    return {big, true};
}

void put_short(std::vector<std::uint8_t>& file, std::size_t at, bool big_endian,
               std::uint16_t value) {
    file.at(at + (big_endian ? 1 : 0)) = static_cast<std::uint8_t>(value);
    file.at(at + (big_endian ? 0 : 1)) = static_cast<std::uint8_t>(value >> 8);
}

template <std::uint16_t value>
void record_orientation(std::vector<std::uint8_t>& file) {
    const OrientationEntry entry = orientation_entry(file);
    put_short(file, entry.at + 8, entry.big_endian, value);
}

// The entry says LONG, which the tag never is.
void record_orientation_as_long(std::vector<std::uint8_t>& file) {
    const OrientationEntry entry = orientation_entry(file);
    put_short(file, entry.at + 2, entry.big_endian, 4);
}

std::size_t exif_start(const std::vector<std::uint8_t>& file) {
    const std::size_t little = find_bytes(file, {'I', 'I', 42, 0});
    return little != std::string::npos ? little : find_bytes(file, {'M', 'M', 0, 42});
}

void break_byte_order(std::vector<std::uint8_t>& file) {
    const std::size_t start = exif_start(file);
    file.at(start) = 'X';
    file.at(start + 1) = 'X';
}

// The first directory said to lie far beyond the data.
void move_first_directory_away(std::vector<std::uint8_t>& file) {
    const std::size_t start = exif_start(file);
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(start + 4), 4, std::uint8_t{0x7f});
}

// A patched eXIf chunk needs its checksum mended, or libspng stops at it.
void mend_png_checksums(std::vector<std::uint8_t>& file) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                                   std::size_t{file[at + 2]} << 8 | file[at + 3];
        const std::uint32_t checksum =
            crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) {
            file.at(at + 8 + length + i) = static_cast<std::uint8_t>(checksum >> (24 - 8 * i));
        }
        at += length + 12;
    }
}

struct RecordedFault {
    const char* fixture;
    const char* fault;
    void (*make)(std::vector<std::uint8_t>&);
};

void PrintTo(const RecordedFault& fault, std::ostream* out) {
    *out << fault.fixture << ", " << fault.fault;
}

std::vector<std::uint8_t> patched(const std::string& name,
                                  void (*patch)(std::vector<std::uint8_t>&)) {
    std::vector<std::uint8_t> file = read_fixture(name);
    patch(file);
    if (name.ends_with(".png")) {
        mend_png_checksums(file);
    }
    return file;
}

class RecordedOrientationFault : public ::testing::TestWithParam<RecordedFault> {};

TEST_P(RecordedOrientationFault, LeavesThePixelsAsStored) {
    const RecordedFault& fault = GetParam();
    const Result<Image> as_stored =
        decode_as(fault.fixture, patched(fault.fixture, record_orientation<1>));
    ASSERT_TRUE(as_stored) << as_stored.error();
    ASSERT_LT(as_stored->width(), as_stored->height()) << "stored on its side";
    const Result<Image> image = decode_as(fault.fixture, patched(fault.fixture, fault.make));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width(), as_stored->width());
    EXPECT_EQ(image->height(), as_stored->height());
    EXPECT_TRUE(
        std::ranges::equal(image->samples<std::uint8_t>(), as_stored->samples<std::uint8_t>()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecordedOrientationFault,
    ::testing::Values(
        RecordedFault{"jpeg-orientation-6.jpg", "value 0", record_orientation<0>},
        RecordedFault{"jpeg-orientation-6.jpg", "value 9", record_orientation<9>},
        RecordedFault{"jpeg-orientation-6.jpg", "value 65535", record_orientation<65535>},
        RecordedFault{"jpeg-orientation-6.jpg", "a LONG", record_orientation_as_long},
        RecordedFault{"jpeg-orientation-6.jpg", "unknown byte order", break_byte_order},
        RecordedFault{"jpeg-orientation-6.jpg", "directory outside", move_first_directory_away},
        RecordedFault{"png-orientation-6.png", "value 0", record_orientation<0>},
        RecordedFault{"png-orientation-6.png", "value 9", record_orientation<9>},
        RecordedFault{"png-orientation-6.png", "a LONG", record_orientation_as_long},
        RecordedFault{"png-orientation-6.png", "unknown byte order", break_byte_order},
        RecordedFault{"png-orientation-6.png", "directory outside", move_first_directory_away},
        RecordedFault{"webp-orientation-6.webp", "value 0", record_orientation<0>},
        RecordedFault{"webp-orientation-6.webp", "value 9", record_orientation<9>},
        RecordedFault{"webp-orientation-6.webp", "a LONG", record_orientation_as_long},
        RecordedFault{"webp-orientation-6.webp", "unknown byte order", break_byte_order},
        RecordedFault{"webp-orientation-6.webp", "directory outside", move_first_directory_away},
        RecordedFault{"tiff-orientation-6.tif", "value 0", record_orientation<0>},
        RecordedFault{"tiff-orientation-6.tif", "value 9", record_orientation<9>},
        RecordedFault{"tiff-orientation-8.tif", "value 65535", record_orientation<65535>}));

// A clean aperture that breaks the rules is ignored, as viewers ignore it: the whole frame.
void widen_clean_aperture(std::vector<std::uint8_t>& file) {
    const std::size_t clap = find_bytes(file, {'c', 'l', 'a', 'p'});
    ASSERT_NE(clap, std::string::npos);
    file.at(clap + 7) = 100;  // width 100 / 1, of a frame 7 wide
}

void zero_clean_aperture_denominator(std::vector<std::uint8_t>& file) {
    const std::size_t clap = find_bytes(file, {'c', 'l', 'a', 'p'});
    ASSERT_NE(clap, std::string::npos);
    std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(clap + 8), 4, std::uint8_t{0});
}

class BrokenCleanAperture : public ::testing::TestWithParam<void (*)(std::vector<std::uint8_t>&)> {
};

TEST_P(BrokenCleanAperture, ShowsTheWholeFrame) {
    const Result<Image> image =
        decode_as("avif-clean-aperture.avif", patched("avif-clean-aperture.avif", GetParam()));
    ASSERT_TRUE(image) << image.error();
    expect_upright(*image, pattern_picture, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenCleanAperture,
                         ::testing::Values(widen_clean_aperture, zero_clean_aperture_denominator));

}  // namespace
}  // namespace lumiplot
