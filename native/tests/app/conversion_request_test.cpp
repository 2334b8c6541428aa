/*
 * Checks how the JSON arguments of a vectorize call become one ConversionRequest: reply kind, list
 * place and tracing options are read or defaulted, and a path of the wrong type gives an error
 * text.
 */
#include <gtest/gtest.h>

#include "app/conversions.hpp"

namespace lumiplot {
namespace {

using Reply = ConversionRequest::Reply;

TEST(ConversionRequest, IsReadOnceFromTheCallAsThePageMakesIt) {
    const auto alone = parse_conversion_request("vectorize", {{"path", "/a/mark.png"}});
    ASSERT_TRUE(alone.has_value()) << alone.error();
    EXPECT_EQ(alone->path, "/a/mark.png");
    EXPECT_EQ(alone->reply, Reply::text);
    EXPECT_FALSE(alone->listed.has_value());
    EXPECT_EQ(alone->list_size, 0U);

    const auto listed = parse_conversion_request(
        "vectorize",
        {{"path", "/a/b.png"}, {"reply", "summary"}, {"list", 3}, {"item", 7}, {"images", 9}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->reply, Reply::summary);
    // list and item together form the place, here {3, 7}; images is kept apart as the list's size.
    EXPECT_EQ(listed->listed, (ListedImage{3, 7}));
    EXPECT_EQ(listed->list_size, 9U);
    // Tracing options are not asked for yet: the fixed conversion.
    EXPECT_EQ(listed->options.threshold, default_threshold);
    EXPECT_EQ(listed->options.mode, TraceMode::black_and_white);

    // Half a place in a list is none, and any other reply is the text.
    const auto half = parse_conversion_request(
        "vectorize", {{"path", "/a/c.png"}, {"reply", "SUMMARY"}, {"list", 3}, {"item", "7"}});
    // The item is the string "7", so no place is made although list is a number, and capital
    // SUMMARY does not count as summary.
    ASSERT_TRUE(half.has_value()) << half.error();
    EXPECT_EQ(half->reply, Reply::text);
    EXPECT_FALSE(half->listed.has_value());

    // Unlike the optional members, a bad path fails the whole call.
    EXPECT_EQ(parse_conversion_request("vectorize", {{"path", 1}}).error(),
              "invalid args `path` for command `vectorize`: invalid type: integer `1`, expected a "
              "string");
}

}  // namespace
}  // namespace lumiplot
