/*
 * Checks the plain threefold enlargement on small images whose result can be written out by hand
 * or follows from a property, such as a constant area or equal rows. One helper builds a source
 * from a flat list of samples, enlarge_reference turns it into an image three times as wide and as
 * high, and the other helper copies a result row into a vector that can be compared whole. The
 * cases share no state and may run in any order.
 */
#include "engine/resample/enlarge.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lumiplot {
namespace {

// The list holds the pixels with their channels interleaved: two values for 2 x 1 grey8, four for
// 1 x 1 rgba8. It may not hold more than width x height x channels values, since the copy runs to
// the end of the list. Sample has to be the sample type of the layout.
template <class Sample>
Image image_of(std::uint32_t width, std::uint32_t height, PixelLayout layout,
               const std::vector<Sample>& samples) {
    Image image = *Image::allocate(width, height, layout);
    std::copy(samples.begin(), samples.end(), image.samples<Sample>().begin());
    return image;
}

template <class Sample>
std::vector<Sample> row_of(const Image& image, std::uint32_t y) {
    const auto row = image.row<Sample>(y);
    return {row.begin(), row.end()};
}

TEST(Enlarge, TwoGreyPixelsOvershootAndAreClamped) {
    const Image enlarged =
        *enlarge_reference(image_of<std::uint8_t>(2, 1, PixelLayout::grey8, {0, 255}));
    ASSERT_EQ(enlarged.width(), 6u);
    ASSERT_EQ(enlarged.height(), 3u);
    for (std::uint32_t y = 0; y < 3; ++y) {
        // The ramp is symmetrical, 82 + 173 = 255, and the outer samples stop at the ends of the
        // range instead of wrapping round.
        EXPECT_EQ(row_of<std::uint8_t>(enlarged, y),
                  (std::vector<std::uint8_t>{0, 0, 82, 173, 255, 255}));
    }
}

TEST(Enlarge, SinglePixelOfEveryDepthFillsThreeByThree) {
    const Image rgba8 =
        *enlarge_reference(image_of<std::uint8_t>(1, 1, PixelLayout::rgba8, {10, 20, 30, 40}));
    // 54321 does not fit in 8 bits, so a detour through bytes would show.
    const Image grey16 =
        *enlarge_reference(image_of<std::uint16_t>(1, 1, PixelLayout::grey16, {54321}));
    const Image rgb_float =
        *enlarge_reference(image_of<float>(1, 1, PixelLayout::rgb_f32, {0.25f, 0.5f, 0.75f}));
    for (std::uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(row_of<std::uint8_t>(rgba8, y),
                  (std::vector<std::uint8_t>{10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}));
        EXPECT_EQ(row_of<std::uint16_t>(grey16, y),
                  (std::vector<std::uint16_t>{54321, 54321, 54321}));
        EXPECT_EQ(row_of<float>(rgb_float, y),
                  (std::vector<float>{0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f, 0.25f, 0.5f, 0.75f}));
    }
    EXPECT_EQ(rgba8.layout(), PixelLayout::rgba8);
    EXPECT_EQ(grey16.layout(), PixelLayout::grey16);
}

TEST(Enlarge, OneRowBecomesThreeIdenticalRows) {
    const Image enlarged = *enlarge_reference(image_of<std::uint8_t>(
        4, 1, PixelLayout::rgb8, {0, 50, 100, 150, 200, 250, 9, 8, 7, 200, 100, 0}));
    ASSERT_EQ(enlarged.width(), 12u);
    ASSERT_EQ(enlarged.height(), 3u);
    EXPECT_EQ(row_of<std::uint8_t>(enlarged, 0), row_of<std::uint8_t>(enlarged, 1));
    EXPECT_EQ(row_of<std::uint8_t>(enlarged, 0), row_of<std::uint8_t>(enlarged, 2));
}

TEST(Enlarge, ConstantImageStaysExactlyConstant) {
    const Image enlarged = *enlarge_reference(
        image_of<std::uint16_t>(5, 4, PixelLayout::grey16, std::vector<std::uint16_t>(20, 40000)));
    for (std::uint32_t y = 0; y < enlarged.height(); ++y) {
        for (const std::uint16_t sample : enlarged.row<std::uint16_t>(y)) {
            ASSERT_EQ(sample, 40000);
        }
    }
}

// With equal pixels side by side only the clamp can change a value: -2 becomes 0 and 7 becomes 1,
// while 0.5 would move if it were rounded to a whole number.
TEST(Enlarge, FloatSamplesAreClampedButNotRounded) {
    const Image enlarged =
        *enlarge_reference(image_of<float>(2, 1, PixelLayout::rgb_f32, {-2, 0.5f, 7, -2, 0.5f, 7}));
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) {
            const auto pixel = enlarged.row<float>(y).subspan(x * 3, 3);
            EXPECT_EQ(pixel[0], 0.0f);
            EXPECT_FLOAT_EQ(pixel[1], 0.5f);
            EXPECT_EQ(pixel[2], 1.0f);
        }
    }
}

TEST(Enlarge, EmptySourceGivesEmptyImage) {
    // The height is still tripled, 7 to 21, although there is no pixel to enlarge.
    const Image enlarged = *enlarge_reference(*Image::allocate(0, 7, PixelLayout::rgb8));
    EXPECT_EQ(enlarged.width(), 0u);
    EXPECT_EQ(enlarged.height(), 21u);
}

}  // namespace
}  // namespace lumiplot
