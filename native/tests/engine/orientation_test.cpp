// Turning a picture upright, in place and while copying, for every layout (every pixel size)
// and every orientation, against the EXIF definition: where the first stored row and column show.
#include "engine/image/orientation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace lumiplot {
namespace {

// Builds pictures whose samples encode their own position, turns them with the engine, and
// compares the result sample by sample with a separately written mapping from upright to stored
// coordinates. One parameter set gives a layout, a stored shape and an orientation number; the
// layout's sample type picks the template instance that runs. That instance checks turning in
// place first, then copying in bands, against the same untouched stored picture. The mapping works
// from the plain number, not the engine's enum, so the expectation does not depend on the code
// under test.
struct StoredPlace {
    std::uint32_t x;
    std::uint32_t y;
};

// The stored pixel that shows at (x, y) of the upright picture, for a picture stored w x h.
StoredPlace stored_place(int orientation, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                         std::uint32_t h) {
    // In cases 5 to 8 the sides swap: x runs below h and y below w, so x is subtracted from h and
    // y from w. With a 19 x 13 picture and orientation 6, upright (12, 0) gives stored (0, 0), and
    // upright (0, 0) gives stored (0, 12).
    switch (orientation) {
        case 2:  // first row on top, first column on the right
            return {w - 1 - x, y};
        case 3:  // bottom, right
            return {w - 1 - x, h - 1 - y};
        case 4:  // bottom, left
            return {x, h - 1 - y};
        case 5:  // first row on the left, first column on top
            return {y, x};
        case 6:  // right, top
            return {y, h - 1 - x};
        case 7:  // right, bottom
            return {w - 1 - y, h - 1 - x};
        case 8:  // left, bottom
            return {w - 1 - y, x};
        default:
            return {x, y};
    }
}

// Every sample tells which pixel and channel it came from (up to 256 pixels, as here).
template <class Sample>
Sample stored_sample(std::uint32_t pixel, int channel) {
    if constexpr (std::is_same_v<Sample, std::uint8_t>) {
        // The sum wraps, as pixel 246 in channel 3 gives 438 % 256 = 182, but within one channel
        // up to 256 pixels still have different values.
        return static_cast<Sample>((pixel + 64 * channel) % 256);
    } else if constexpr (std::is_same_v<Sample, std::uint16_t>) {
        return static_cast<Sample>(pixel * 4 + channel);
    } else {
        // Quarters added to such small whole numbers are exact in a float, so the comparison needs
        // no tolerance.
        return static_cast<Sample>(pixel) + static_cast<Sample>(channel) * 0.25f;
    }
}

template <class Sample>
Image stored_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    Image image = Image::allocate(width, height, layout).value();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < image.channels(); ++c) {
                image.row<Sample>(y)[x * image.channels() + c] =
                    stored_sample<Sample>(y * width + x, c);
            }
        }
    }
    return image;
}

template <class Sample>
void expect_upright(const Image& upright, const Image& stored, int orientation) {
    const bool sides_swap = orientation >= 5;
    // The sizes come first because stored_place subtracts unsigned coordinates: an x or y beyond
    // the expected size would wrap round and index far outside the stored picture.
    ASSERT_EQ(upright.width(), sides_swap ? stored.height() : stored.width());
    ASSERT_EQ(upright.height(), sides_swap ? stored.width() : stored.height());
    for (std::uint32_t y = 0; y < upright.height(); ++y) {
        for (std::uint32_t x = 0; x < upright.width(); ++x) {
            const StoredPlace from =
                stored_place(orientation, x, y, stored.width(), stored.height());
            for (int c = 0; c < upright.channels(); ++c) {
                ASSERT_EQ(upright.row<Sample>(y)[x * upright.channels() + c],
                          stored.row<Sample>(from.y)[from.x * stored.channels() + c])
                    << "upright (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

struct PictureShape {
    std::uint32_t width;
    std::uint32_t height;
};

using TurnCase = std::tuple<PixelLayout, PictureShape, int /* orientation */>;

class TurnUpright : public ::testing::TestWithParam<TurnCase> {
  protected:
    template <class Sample>
    void check() {
        const auto& [layout, shape, orientation] = GetParam();
        const Image stored = stored_picture<Sample>(shape.width, shape.height, layout);
        const auto recorded = orientation_from_tag(static_cast<std::uint32_t>(orientation));

        // A second, identical picture, because turning overwrites it while the comparison still
        // needs the stored one.
        Image turned = stored_picture<Sample>(shape.width, shape.height, layout);
        ASSERT_TRUE(turn_upright(turned, recorded));
        expect_upright<Sample>(turned, stored, orientation);

        // Copied in bands of two rows, as a decoder hands them over.
        const PictureSize size = upright_size(shape.width, shape.height, recorded);
        Image copied = Image::allocate(size.width, size.height, layout).value();
        UprightWriter writer(copied, recorded);
        const std::size_t row_bytes = stored.samples_per_row() * sizeof(Sample);
        // The bands are cut from one run of bytes, taking the rows to follow each other without
        // padding: a 19-pixel rgb16 row is 19 * 3 * 2 = 114 bytes.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.samples<Sample>().data());
        for (std::uint32_t top = 0; top < shape.height; top += 2) {
            // An odd height leaves a last band of one row: 13 rows give bands at 0, 2 and so on up
            // to 12.
            const std::uint32_t rows = std::min<std::uint32_t>(2, shape.height - top);
            writer.put_rows(top, {bytes + top * row_bytes, rows * row_bytes});
        }
        expect_upright<Sample>(copied, stored, orientation);
    }
};

// GoogleTest wants unique names of letters, digits and underscores, so the layout goes in as its
// number, giving names that end like 19x13_6.
std::string case_name(const TurnCase& turn) {
    const auto& [layout, shape, orientation] = turn;
    return "layout" + std::to_string(static_cast<int>(layout)) + "_" + std::to_string(shape.width) +
           "x" + std::to_string(shape.height) + "_" + std::to_string(orientation);
}

TEST_P(TurnUpright, PutsEveryPixelWhereItShows) {
    switch (sample_type(std::get<0>(GetParam()))) {
        case SampleType::u8:
            check<std::uint8_t>();
            break;
        case SampleType::u16:
            check<std::uint16_t>();
            break;
        case SampleType::f32:
            check<float>();
            break;
    }
}

// The 19 x 13 shape has 247 pixels, within the 256 that 8-bit samples can tell apart, and its
// unequal sides expose a missed swap. The others are single columns, rows and pixels. Range leaves
// out its end, so orientations run from 1 to 8.
INSTANTIATE_TEST_SUITE_P(
    EveryLayout, TurnUpright,
    ::testing::Combine(::testing::Values(PixelLayout::grey8, PixelLayout::grey_alpha8,
                                         PixelLayout::rgb8, PixelLayout::rgba8, PixelLayout::grey16,
                                         PixelLayout::grey_alpha16, PixelLayout::rgb16,
                                         PixelLayout::rgba16, PixelLayout::rgb_f32,
                                         PixelLayout::rgba_f32),
                       ::testing::Values(PictureShape{19, 13}, PictureShape{1, 6},
                                         PictureShape{6, 1}, PictureShape{1, 1}),
                       ::testing::Range(1, 9)),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return case_name(info.param); });

TEST(OrientationFromTag, TakesValuesOutsideOneToEightAsUpright) {
    for (const std::uint32_t value : {0u, 9u, 255u, 65535u}) {
        EXPECT_EQ(orientation_from_tag(value), Orientation::upright) << value;
    }
    // A value inside the range, so that a function returning upright for everything would fail.
    EXPECT_EQ(orientation_from_tag(6), Orientation::turned_right);
}

}  // namespace
}  // namespace lumiplot
