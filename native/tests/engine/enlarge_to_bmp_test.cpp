/*
 * Compares the BMP files that enlarge_to_bmp writes with slower, simpler routes to the same
 * result. Full rasters must equal enlarge_reference followed by write_bmp byte for byte, and
 * bilevel rasters must equal the full raster after each pixel is thresholded by a small BMP reader
 * in the test. Both comparisons make their reference once and then repeat the fast path for each
 * vector target, a choice that is global to the process and is put back afterwards. Random images
 * come from fixed seeds, so a failure can be repeated. The last tests cover a missing directory, a
 * write that fails part way and a stop request.
 */
#include "engine/resample/enlarge_to_bmp.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/bmp/srgb_levels.hpp"
#include "engine/bmp/write_bmp.hpp"
#include "engine/common/file_io.hpp"
#include "engine/resample/enlarge.hpp"

namespace lumiplot {
namespace {

// Owns a temporary directory for the life of the object. A temporary passed straight to a checking
// function lives until that call has returned, so the files stay there throughout the check.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = ::testing::TempDir() + "enlarge-to-bmp-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
        // string, and path_ is taken from it only afterwards.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    // rmdir removes only an empty directory, so both files have to go first. A test that writes
    // under another name must add it here, or the directory stays behind. Unlinking a file that
    // was never written merely fails.
    ~ScratchDirectory() {
        ::unlink(file("fast.bmp").c_str());
        ::unlink(file("reference.bmp").c_str());
        ::rmdir(path_.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

template <class Sample>
void fill_random(Image& image, std::mt19937& random) {
    for (Sample& sample : image.samples<Sample>()) {
        if constexpr (std::is_same_v<Sample, float>) {
            // Well outside 0..1 on both sides, as HDR and EXR files deliver.
            sample = std::uniform_real_distribution<float>(-0.75f, 1.75f)(random);
        } else {
            // The standard does not allow uniform_int_distribution on 8-bit types, so the number
            // is drawn as unsigned and then narrowed. The upper bound keeps it within the range of
            // Sample.
            sample = static_cast<Sample>(std::uniform_int_distribution<unsigned>(
                0, std::numeric_limits<Sample>::max())(random));
        }
    }
}

// The generator is passed by reference and moves on with each image, so the content depends on the
// seed and on all images drawn before. Changing the order or the sizes in a test changes the later
// images.
Image random_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                   std::mt19937& random) {
    Image image = *Image::allocate(width, height, layout);
    switch (sample_type(layout)) {
        case SampleType::u8:
            fill_random<std::uint8_t>(image, random);
            break;
        case SampleType::u16:
            fill_random<std::uint16_t>(image, random);
            break;
        case SampleType::f32:
            fill_random<float>(image, random);
            break;
    }
    return image;
}

// Every instruction set this build has code for and this CPU runs, each chosen in turn.
class EachVectorTarget {
  public:
    EachVectorTarget() : targets_(hwy::SupportedAndGeneratedTargets()) {}
    // Zero lifts the override, so that later code chooses by the CPU again. As the callers use a
    // temporary object, this happens at the end of the statement that calls run.
    ~EachVectorTarget() { hwy::SetSupportedTargetsForTest(0); }

    // An ASSERT that fails inside the check returns from the check alone, so the remaining targets
    // still run. The trace names the target in each failure message.
    template <class Check>
    void run(Check check) const {
        for (const std::int64_t target : targets_) {
            SCOPED_TRACE(hwy::TargetName(target));
            hwy::SetSupportedTargetsForTest(target);
            check();
        }
    }

  private:
    std::vector<std::int64_t> targets_;
};

// The banded vector path must write exactly the bytes of the plain enlargement and writer.
void expect_same_bytes(const Image& image, const ScratchDirectory& directory) {
    const std::string reference = directory.file("reference.bmp");
    ASSERT_TRUE(write_bmp(*enlarge_reference(image), reference).has_value());
    // Read before the loop over the targets, so all of them are measured against one and the same
    // reference.
    const auto reference_bytes = *read_regular_file(reference);
    EachVectorTarget().run([&] {
        const std::string fast = directory.file("fast.bmp");
        ASSERT_TRUE(enlarge_to_bmp(image, fast).has_value());
        const auto fast_bytes = *read_regular_file(fast);
        // Must come before the comparison, because std::mismatch with three iterators reads as
        // many reference bytes as the fast file has. It also catches bytes left over from an
        // earlier, larger file of the same name.
        ASSERT_EQ(fast_bytes.size(), reference_bytes.size());
        const auto mismatch =
            std::mismatch(fast_bytes.begin(), fast_bytes.end(), reference_bytes.begin());
        EXPECT_TRUE(mismatch.first == fast_bytes.end())
            << "first differing byte at offset " << (mismatch.first - fast_bytes.begin());
    });
}

// The parameter is the pixel layout. Both parameterised tests below run once for each layout in
// the list at the instantiation.
class EnlargeToBmp : public ::testing::TestWithParam<PixelLayout> {};

TEST_P(EnlargeToBmp, WritesTheReferenceBytes) {
    // No pixels at all, single pixels, single rows and columns, widths that are no multiple of any
    // vector width, and one image of several bands, so that bands meet and run on several threads.
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
    };
    const Size sizes[] = {{0, 5}, {4, 0}, {1, 1},   {1, 6},   {9, 1},  {2, 3},
                          {4, 4}, {7, 5}, {17, 13}, {23, 40}, {61, 9}, {333, 811}};
    // Each layout has its own fixed seed, and the one generator serves all sizes in turn.
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 1);
    const ScratchDirectory directory;
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        expect_same_bytes(random_image(size.width, size.height, GetParam(), random), directory);
    }
}

// Starts at the highest byte and shifts it up as lower ones follow: the bytes 34 12 in hexadecimal
// give 0x12 first and then 0x1234. The length may be at most 4, or the top bytes are shifted out.
std::uint32_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                            int length) {
    std::uint32_t value = 0;
    for (int i = length; i-- > 0;) {
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

// The pixels of an uncompressed bottom-up BMP as the tracer decides them, top row first: white
// where blue, green and red sum to more than 3 x 0.5 x 255, a paletted pixel by its entry.
std::vector<std::uint8_t> tracer_whites(const std::vector<std::uint8_t>& bmp) {
    const std::uint32_t data_offset = little_endian(bmp, 10, 4);
    const std::uint32_t header_length = little_endian(bmp, 14, 4);
    const std::uint32_t width = little_endian(bmp, 18, 4);
    const std::uint32_t height = little_endian(bmp, 22, 4);
    const std::uint32_t bits = little_endian(bmp, 28, 2);
    // A row is rounded up to whole groups of 32 bits. With 9 pixels of 1 bit, (9 + 31) / 32 * 4
    // gives 4 bytes; with 3 pixels of 24 bits, (72 + 31) / 32 * 4 gives 12.
    const std::size_t stride = (std::size_t{width} * bits + 31) / 32 * 4;
    const auto entry_sum = [&](std::uint32_t index) {
        // The palette follows the 14 bytes of the file header and the info header, whose own
        // length is read from the file. Each entry has four bytes, of which the first three are
        // the colours.
        const std::size_t entry = 14 + header_length + 4 * std::size_t{index};
        return unsigned{bmp[entry]} + bmp[entry + 1] + bmp[entry + 2];
    };
    std::vector<std::uint8_t> whites;
    whites.reserve(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The file stores the bottom row first, so y = 0 is the last row of the data.
        const std::size_t row = data_offset + (height - 1 - y) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned sum = 0;
            if (bits == 1) {
                // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 and is
                // shifted down by 5.
                sum = entry_sum(bmp[row + x / 8] >> (7 - x % 8) & 1);
            } else if (bits == 8) {
                sum = entry_sum(bmp[row + x]);
            } else {
                // The step is 3 bytes at 24 bits and 4 at 32 bits, where the fourth byte stays out
                // of the sum.
                const std::size_t pixel = row + x * (bits / 8);
                sum = unsigned{bmp[pixel]} + bmp[pixel + 1] + bmp[pixel + 2];
            }
            // Doubling both sides avoids the fraction 382.5. A sum of 382 gives 764, which is not
            // above 765 and is black; 383 gives 766 and is white.
            whites.push_back(2 * sum > 3 * 255);
        }
    }
    return whites;
}

// The bilevel raster is the full raster as the tracer sees it, pixel for pixel, in a 1-bit BMP
// with a black and a white entry, rows padded with zeros.
void expect_bilevel_of_full(const Image& image, const ScratchDirectory& directory) {
    const std::string full = directory.file("reference.bmp");
    ASSERT_TRUE(enlarge_to_bmp(image, full).has_value());
    // The full raster is written and decided before any target is forced, so every bilevel file is
    // held against the same pixels.
    const auto expected = tracer_whites(*read_regular_file(full));
    EachVectorTarget().run([&] {
        const std::string bilevel = directory.file("fast.bmp");
        ASSERT_TRUE(enlarge_to_bmp(image, bilevel, RasterKind::bilevel).has_value());
        const auto bytes = *read_regular_file(bilevel);
        const BmpGeometry geometry =
            *bilevel_bmp_geometry(image.width() * 3, image.height() * 3, image.layout());
        // The header comparison, the palette reads and the row loop below all rely on this size,
        // so a wrong one ends the check for this target.
        ASSERT_EQ(bytes.size(), geometry.file_size);
        const auto header = bmp_header(geometry);
        ASSERT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
        EXPECT_EQ(little_endian(bytes, 28, 2), 1u);
        // The two palette entries start at 54, after 14 bytes of file header and 40 of info
        // header: entry 0 is black and entry 1 is white.
        EXPECT_EQ(little_endian(bytes, 54, 4), 0x00000000u);
        EXPECT_EQ(little_endian(bytes, 58, 4), 0x00FFFFFFu);
        // A part byte counts as used. A source 17 pixels wide gives 51 bits, so 7 bytes are used
        // and the eighth byte of the row is padding.
        const std::size_t used = (std::size_t{geometry.width} + 7) / 8;
        for (std::uint32_t row = 0; row < geometry.height; ++row) {
            // This points to the start of the row; the padding proper begins after the used bytes.
            const auto padding = bytes.begin() + geometry.data_offset + row * geometry.row_stride;
            ASSERT_TRUE(std::all_of(padding + used, padding + geometry.row_stride,
                                    [](std::uint8_t byte) { return byte == 0; }));
        }
        const auto whites = tracer_whites(bytes);
        const auto mismatch = std::mismatch(whites.begin(), whites.end(), expected.begin());
        EXPECT_TRUE(mismatch.first == whites.end())
            << "first differing pixel at " << (mismatch.first - whites.begin());
    });
}

// Flat squares of levels on both sides of the tracer's threshold: a constant area stays
// constant through the enlargement, and the edges between them ring across it.
Image levels_at_the_threshold(PixelLayout layout) {
    Image image = *Image::allocate(37, 23, layout);
    const int channels = channel_count(layout);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            // A chequerboard of 4 x 4 squares: at y = 0, x = 0 to 3 is above, x = 4 to 7 is not,
            // and so on.
            const bool above = (x / 4 + y / 4) % 2 == 0;
            for (int c = 0; c < channels; ++c) {
                // Layouts with an even number of channels, 2 or 4, carry alpha last. Its level
                // changes with x % 3 and not with the squares, so both alpha levels occur within a
                // square of full width.
                const bool is_alpha = channels % 2 == 0 && c == channels - 1;
                // Grey 127 / 128; RGB summing to 382 / 383; alpha fully or nearly opaque.
                const double level = is_alpha        ? (x % 3 == 0 ? 254 : 255)
                                     : channels <= 2 ? (above ? 128 : 127)
                                                     : (c == 0 && above ? 128 : 127);
                const double value = level / 255.0;
                const std::size_t index =
                    (std::size_t{y} * image.width() + x) * channels + static_cast<std::size_t>(c);
                switch (sample_type(layout)) {
                    case SampleType::u8:
                        image.samples<std::uint8_t>()[index] = static_cast<std::uint8_t>(level);
                        break;
                    case SampleType::u16:
                        // 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535 and 128
                        // becomes 32896.
                        image.samples<std::uint16_t>()[index] =
                            static_cast<std::uint16_t>(level * 257);
                        break;
                    case SampleType::f32:
                        // Float colour is taken from the table of edges between sRGB levels, with
                        // level 128 reading entry 127, so it sits right where the choice of level
                        // turns. Alpha is the plain fraction of 255.
                        image.samples<float>()[index] =
                            is_alpha ? static_cast<float>(value)
                                     : srgb_level_thresholds()[static_cast<int>(level) - 1];
                        break;
                }
            }
        }
    }
    return image;
}

// The widths count three times in the raster: 8 gives 24 bits, which are 3 whole bytes, while 9
// gives 27 bits and so a fourth byte with 3 bits in use.
TEST_P(EnlargeToBmp, BilevelIsTheFullRasterAsTheTracerSeesIt) {
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
    };
    // Rows of whole bytes and of a part byte, and of a part vector.
    const Size sizes[] = {{1, 1}, {8, 2}, {9, 1}, {7, 5}, {17, 13}, {61, 9}};
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 11);
    const ScratchDirectory directory;
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        expect_bilevel_of_full(random_image(size.width, size.height, GetParam(), random),
                               directory);
    }
    SCOPED_TRACE("levels at the threshold");
    expect_bilevel_of_full(levels_at_the_threshold(GetParam()), directory);
}

// Bands written by several threads meet where they should in the 1-bit file too.
TEST(EnlargeToBmpBilevel, BandsMeetAsInTheFullRaster) {
    std::mt19937 random(12);
    expect_bilevel_of_full(random_image(333, 811, PixelLayout::rgb8, random), ScratchDirectory());
}

// The enum value is the index, so the names must stand in the order of PixelLayout, and a layout
// added to the suite needs its name in the same place. Test names may hold only letters, digits
// and underscores.
std::string layout_name(const ::testing::TestParamInfo<PixelLayout>& info) {
    static const char* const names[] = {"grey8",   "grey_alpha8",  "rgb8",  "rgba8",
                                        "grey16",  "grey_alpha16", "rgb16", "rgba16",
                                        "rgb_f32", "rgba_f32"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, EnlargeToBmp,
                         ::testing::Values(PixelLayout::grey8, PixelLayout::grey_alpha8,
                                           PixelLayout::rgb8, PixelLayout::rgba8,
                                           PixelLayout::grey16, PixelLayout::grey_alpha16,
                                           PixelLayout::rgb16, PixelLayout::rgba16,
                                           PixelLayout::rgb_f32, PixelLayout::rgba_f32),
                         layout_name);

TEST(EnlargeToBmpFloats, InfinitiesAndNotANumberGiveTheReferenceBytes) {
    std::mt19937 random(7);
    Image image = random_image(40, 12, PixelLayout::rgba_f32, random);
    const auto samples = image.samples<float>();
    // The image has 40 x 12 x 4 = 1920 samples. The four chosen ones lie in separate pixels and in
    // colour channels, none in alpha: 5 % 4 = 1, 170 % 4 = 2, and 1000 and 1500 give 0.
    samples[5] = std::numeric_limits<float>::infinity();
    samples[170] = -std::numeric_limits<float>::infinity();
    samples[1000] = std::numeric_limits<float>::quiet_NaN();
    samples[1500] = 1e30f;
    expect_same_bytes(image, ScratchDirectory());
}

TEST(EnlargeToBmpFloats, ValuesNearRoundingEdgesGiveTheReferenceBytes) {
    // Colour at the edges between sRGB levels, alpha at exactly representable halves, and
    // their neighbours, stress the choice of level.
    Image image = *Image::allocate(64, 3, PixelLayout::rgba_f32);
    const auto samples = image.samples<float>();
    const SrgbThresholds& thresholds = srgb_level_thresholds();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // All four channels of a pixel share one level, and the next pixel takes the next one,
        // starting again when the table ends.
        const std::size_t level = i / 4 % thresholds.size();
        const float edge =
            i % 4 == 3 ? (static_cast<float>(level) + 0.5f) / 255.0f : thresholds[level];
        // The remainder by 3 picks the edge itself, the float just below it or the one just above.
        // As 3 and 4 have no common factor, each channel meets all three cases: alpha at i = 3 is
        // exactly on its edge, at i = 7 just below, at i = 11 just above.
        samples[i] = i % 3 == 0 ? edge : std::nextafter(edge, i % 3 == 1 ? 0.0f : 1.0f);
    }
    expect_same_bytes(image, ScratchDirectory());
}

TEST(EnlargeToBmpFailures, AMissingDirectoryIsASystemError) {
    const Image image = *Image::allocate(2, 2, PixelLayout::rgb8);
    const auto written = enlarge_to_bmp(image, ::testing::TempDir() + "no-such-dir/out.bmp");
    // The failure comes back as a value, with the system's text and error number, and not as an
    // exception.
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST(EnlargeToBmpFailures, AWriteThatFailsPartWayIsASystemError) {
    // A file size limit lets the header through and stops the bands, which the worker
    // threads write: their failure must come back as the message.
    std::mt19937 random(3);
    const Image image = random_image(300, 400, PixelLayout::rgb8, random);
    const ScratchDirectory directory;
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that can
    // be reported.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    // Only the soft limit is lowered, so the process may raise it again without privileges. The
    // raster needs 900 x 1200 x 3 = 3,240,000 bytes, far more than 100000.
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto written = enlarge_to_bmp(image, directory.file("fast.bmp"));
    ::setrlimit(RLIMIT_FSIZE, &original);
    // The limit and the handler are put back before any assertion on the result, since a failed
    // ASSERT leaves the test at once and would pass them on to later tests.
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
}

// A stop ends the bands: none is written, only the header.
TEST(EnlargeToBmpFailures, AStopEndsItBeforeTheNextBand) {
    std::mt19937 random(4);
    const Image image = random_image(300, 400, PixelLayout::rgb8, random);
    const ScratchDirectory directory;
    std::stop_source stop;
    // Requested before the call, so the outcome does not depend on how fast the threads run.
    stop.request_stop();
    const auto written = enlarge_to_bmp(image, directory.file("fast.bmp"), RasterKind::full,
                                        nullptr, stop.get_token());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "stopped");
    // The file stays on disk after the stop and ends where the pixel data would begin. The
    // geometry is that of the enlarged image, 300 x 400 times three.
    EXPECT_EQ(read_regular_file(directory.file("fast.bmp"))->size(),
              bmp_geometry(900, 1200, PixelLayout::rgb8)->data_offset);
}

}  // namespace
}  // namespace lumiplot
