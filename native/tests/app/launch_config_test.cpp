/*
 * Checks the data the application starts with: the configuration from make_launch_config, the page
 * embedded in the program, the URL pattern for opening links, and the parsing of version text. The
 * window and page tests compare single values, while the URL and version tests are tables whose
 * rows each run as a test of their own. The tests share no state and may run in any order. The
 * page test also reads LUMIPLOT_PAGE_SOURCE, a path fixed when the test is compiled, so that file
 * has to be there when it runs.
 */
#include "app/launch_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace lumiplot {
namespace {

using shell::parse_semantic_version;
using shell::SemanticVersion;
using shell::WindowSettings;

TEST(LaunchConfig, HoldsTheFixedWindowAndPackage) {
    const auto config = make_launch_config();
    ASSERT_TRUE(config) << config.error();
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_EQ(config->windows.size(), 1u);
    const WindowSettings& window = config->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Lumiplot");
    EXPECT_EQ(window.initial_size.width, 800);
    EXPECT_EQ(window.initial_size.height, 600);
    EXPECT_EQ(window.minimum_size.width, 600);
    EXPECT_EQ(window.minimum_size.height, 400);
    EXPECT_FALSE(window.maximum_size);
    EXPECT_FALSE(window.theme);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(config->package.version, (SemanticVersion{1, 0, 0, "", ""}));
    EXPECT_EQ(config->package.name, "lumiplot");
    EXPECT_EQ(config->package.display_name, "Lumiplot");
    EXPECT_FALSE(config->page_security.content_security_policy);
    EXPECT_TRUE(config->page_access.program_scope.empty());
}

TEST(EmbeddedPage, IsTheOnlyAssetAndDecompressesToTheSourceFile) {
    const AssetTable assets = embedded_page_assets();
    ASSERT_EQ(assets.size(), 1u);
    const EmbeddedAsset* page = find_asset(assets, "/index.html");
    ASSERT_NE(page, nullptr);
    // Strictly smaller, so a page stored without compression fails here.
    EXPECT_LT(page->compressed.size(), page->size);
    // Binary mode keeps the bytes as they are. A path that cannot be opened gives an empty text,
    // which the page cannot equal, so a missing source shows up as a failure.
    std::ifstream source(LUMIPLOT_PAGE_SOURCE, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(source), {}};
    EXPECT_EQ(decompress_asset(*page), expected);
}

TEST(EmbeddedPage, CorruptDataIsAnErrorNotACrash) {
    // Four bytes that claim to unpack to 100. The result has to be an error value that names the
    // asset by its path.
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    const EmbeddedAsset asset{"/index.html", "text/html", garbage, 100};
    EXPECT_EQ(decompress_asset(asset).error(), "embedded asset /index.html is corrupt");
}

struct UrlCase {
    std::string url;
    bool allowed;
};

class UrlPattern : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPattern, ConstrainsOnlyTheStartOfTheUrl) {
    const auto config = make_launch_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->page_access.url_allowed(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPattern,
    ::testing::Values(UrlCase{"mailto:ab", true}, UrlCase{"mailto:a", false},
                      UrlCase{"mailto:", false}, UrlCase{"mailto:a@b.c", true},
                      UrlCase{"mailto:a\nb", false}, UrlCase{"tel:12", true},
                      UrlCase{"tel:+12", false}, UrlCase{"https://example.com", true},
                      UrlCase{"http://ab", true}, UrlCase{"https://x", false},
                      UrlCase{"https:///path", false}, UrlCase{"HTTPS://example.com", false},
                      UrlCase{" https://example.com", false}, UrlCase{"ftp://example.com", false},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"javascript:alert(1)", false}));

struct VersionCase {
    std::string text;
    std::optional<SemanticVersion> version;
};

class VersionParsing : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionParsing, FollowsSemanticVersioning) {
    const auto parsed = parse_semantic_version(GetParam().text);
    if (GetParam().version) {
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, *GetParam().version);
        // Accepted text must also come back unchanged from to_string, so a parser that dropped
        // "rc.1" or "build.5" would fail here.
        EXPECT_EQ(parsed->to_string(), GetParam().text);
    } else {
        EXPECT_FALSE(parsed);
    }
}

// The refused rows cover too few or too many numbers, a leading zero in a number ("01.0.0") or in
// a numeric pre-release part ("1.0.0-01"), an empty pre-release part and a letter in place of a
// number.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionParsing,
    ::testing::Values(VersionCase{"1.0.0", SemanticVersion{1, 0, 0, "", ""}},
                      VersionCase{"10.20.30-rc.1+build.5",
                                  SemanticVersion{10, 20, 30, "rc.1", "build.5"}},
                      VersionCase{"1.0", std::nullopt}, VersionCase{"1.0.0.0", std::nullopt},
                      VersionCase{"01.0.0", std::nullopt}, VersionCase{"1.0.0-", std::nullopt},
                      VersionCase{"1.0.0-01", std::nullopt}, VersionCase{"1.a.0", std::nullopt},
                      VersionCase{"", std::nullopt}));

}  // namespace
}  // namespace lumiplot
