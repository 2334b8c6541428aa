#include "shell/drawing_summary.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumiplot::shell {
namespace {

// Two paths, one character beyond the first plane in its title, 48 x 24 pt.
const std::string drawing =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48pt\" height=\"24pt\" "
    "viewBox=\"0 0 48 24\"><title>\U0001F58C \u00e9</title><g fill=\"#000000\">"
    "<path d=\"M0 0L10 0L10 10Z\"/><path d=\"M20 0L30 0L30 10Z\"/></g></svg>";

TEST(DrawingSummary, CountsPathsAndTheLengthAsThePageDoesInTextAndInAFile) {
    const auto summary = drawing_summary(drawing);
    ASSERT_TRUE(summary.has_value());
    // UTF-16: the brush is two code units, the é one.
    const std::size_t bytes_beyond_ascii = 4 + 2;
    EXPECT_EQ(*summary, (nlohmann::json{{"paths", 2},
                                        {"length", drawing.size() - bytes_beyond_ascii + 2 + 1},
                                        {"width", 64.0},
                                        {"height", 32.0}}));

    auto file = nameless_drawing_file(drawing);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(drawing_summary(*file), summary);
    EXPECT_FALSE(drawing_summary("<svg><script/></svg>").has_value()) << "nothing it cannot draw";
}

}  // namespace
}  // namespace lumiplot::shell
