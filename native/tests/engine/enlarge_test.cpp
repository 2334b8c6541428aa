#include <gtest/gtest.h>

#include "engine/resample/enlarge.hpp"

namespace lumiplot {
namespace {

TEST(Enlarge, TwoGreyPixelsOvershootAndClamp) {
    Image source = *Image::allocate(2, 1, PixelLayout::grey8);
    source.samples<std::uint8_t>()[0] = 0;
    source.samples<std::uint8_t>()[1] = 255;
    const Image enlarged = *enlarge_reference(source);
    ASSERT_EQ(enlarged.width(), 6u);
    ASSERT_EQ(enlarged.height(), 3u);
    for (std::uint32_t y = 0; y < 3; ++y) {
        const auto row = enlarged.row<std::uint8_t>(y);
        EXPECT_EQ(std::vector<int>(row.begin(), row.end()),
                  (std::vector<int>{0, 0, 82, 173, 255, 255}));
    }
}

}  // namespace
}  // namespace lumiplot
