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

class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = ::testing::TempDir() + "enlarge-to-bmp-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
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
            sample = static_cast<Sample>(std::uniform_int_distribution<unsigned>(
                0, std::numeric_limits<Sample>::max())(random));
        }
    }
}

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
    ~EachVectorTarget() { hwy::SetSupportedTargetsForTest(0); }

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
    const auto reference_bytes = *read_regular_file(reference);
    EachVectorTarget().run([&] {
        const std::string fast = directory.file("fast.bmp");
        ASSERT_TRUE(enlarge_to_bmp(image, fast).has_value());
        const auto fast_bytes = *read_regular_file(fast);
        ASSERT_EQ(fast_bytes.size(), reference_bytes.size());
        const auto mismatch =
            std::mismatch(fast_bytes.begin(), fast_bytes.end(), reference_bytes.begin());
        EXPECT_TRUE(mismatch.first == fast_bytes.end())
            << "first differing byte at offset " << (mismatch.first - fast_bytes.begin());
    });
}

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
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 1);
    const ScratchDirectory directory;
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        expect_same_bytes(random_image(size.width, size.height, GetParam(), random), directory);
    }
}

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
        const std::size_t level = i / 4 % thresholds.size();
        const float edge =
            i % 4 == 3 ? (static_cast<float>(level) + 0.5f) / 255.0f : thresholds[level];
        samples[i] = i % 3 == 0 ? edge : std::nextafter(edge, i % 3 == 1 ? 0.0f : 1.0f);
    }
    expect_same_bytes(image, ScratchDirectory());
}

TEST(EnlargeToBmpFailures, AMissingDirectoryIsASystemError) {
    const Image image = *Image::allocate(2, 2, PixelLayout::rgb8);
    const auto written = enlarge_to_bmp(image, ::testing::TempDir() + "no-such-dir/out.bmp");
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
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original;
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto written = enlarge_to_bmp(image, directory.file("fast.bmp"));
    ::setrlimit(RLIMIT_FSIZE, &original);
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
    stop.request_stop();
    const auto written =
        enlarge_to_bmp(image, directory.file("fast.bmp"), nullptr, stop.get_token());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "stopped");
    EXPECT_EQ(read_regular_file(directory.file("fast.bmp"))->size(),
              bmp_geometry(900, 1200, PixelLayout::rgb8)->data_offset);
}

}  // namespace
}  // namespace lumiplot
