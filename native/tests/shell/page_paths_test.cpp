#include "shell/page_paths.hpp"

#include <gtest/gtest.h>
#include <utf8cpp/utf8.h>

namespace lumiplot::shell {
namespace {

struct PathCase {
    std::string path;
    std::string for_page;
    std::string shown;
};

// Every path comes back from the page as its own bytes, and goes there as valid UTF-8 that
// is the path itself wherever the path is UTF-8.
TEST(PagePaths, CarryEveryByteThroughThePageAndShowWhatIsNotText) {
    const PathCase cases[] = {
        {"/home/me/photo.png", "/home/me/photo.png", "/home/me/photo.png"},
        {"/home/me/caf\u00e9 \U0001F600.png", "/home/me/caf\u00e9 \U0001F600.png",
         "/home/me/caf\u00e9 \U0001F600.png"},
        // Latin-1 "café", as an old archive names it.
        {"/scans/caf\xe9.png", "/scans/caf\uEFE9.png", "/scans/caf\uFFFD.png"},
        {"/scans/\xff\xfe.png", "/scans/\uEFFF\uEFFE.png", "/scans/\uFFFD\uFFFD.png"},
        // A sequence cut short, an overlong form, a surrogate, past U+10FFFF.
        {"/\xe2\x82.png", "/\uEFE2\uEF82.png", "/\uFFFD\uFFFD.png"},
        {"/\xc0\xaf", "/\uEFC0\uEFAF", "/\uFFFD\uFFFD"},
        {"/\xed\xa0\x80", "/\uEFED\uEFA0\uEF80", "/\uFFFD\uFFFD\uFFFD"},
        {"/\xf4\x90\x80\x80", "/\uEFF4\uEF90\uEF80\uEF80", "/\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A character that carries a byte, in a name that holds it as text, is carried too.
        {"/odd\uEF80.png", "/odd\uEFEE\uEFBE\uEF80.png", "/odd\uEF80.png"},
        {"", "", ""},
    };
    for (const PathCase& expected : cases) {
        const std::string for_page = path_for_page(expected.path);
        EXPECT_EQ(for_page, expected.for_page) << expected.path;
        EXPECT_TRUE(utf8::is_valid(for_page.begin(), for_page.end())) << expected.path;
        EXPECT_EQ(path_from_page(for_page), expected.path) << expected.path;
        EXPECT_EQ(displayed_path(expected.path), expected.shown) << expected.path;
    }
}

TEST(PagePaths, EveryByteSurvivesTheWayThere) {
    std::string every_byte;
    for (int byte = 1; byte < 256; ++byte) {
        every_byte += static_cast<char>(byte);
        every_byte += static_cast<char>(255 - byte);
    }
    const std::string for_page = path_for_page(every_byte);
    EXPECT_TRUE(utf8::is_valid(for_page.begin(), for_page.end()));
    EXPECT_EQ(path_from_page(for_page), every_byte);
}

}  // namespace
}  // namespace lumiplot::shell
