#include "engine/conversion/vectorize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::fixture;
using testing::list_tree;
using testing::ScopedEnvironment;
using testing::TempDir;

// These run the real potrace that the build places beside the test executable.

TEST(Vectorize, TracesAnImageIntoCleanSvg) {
    const auto svg = vectorize(fixture("conversion/disc.png"));
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_TRUE(svg->starts_with("<svg")) << svg->substr(0, 80);
    EXPECT_TRUE(svg->ends_with("</svg>"));
    EXPECT_EQ(svg->find("<?xml"), std::string::npos);
    EXPECT_EQ(svg->find("<!DOCTYPE"), std::string::npos);
    EXPECT_NE(svg->find("<path"), std::string::npos);
    // Enlarged three times: 48 pixels become 144.
    EXPECT_NE(svg->find("width=\"144.000000pt\""), std::string::npos);
}

// The tracer reads colour only; transparent pixels stored as black must not trace as a box.
TEST(Vectorize, TransparentBackgroundTracesLikeWhite) {
    const auto on_white = vectorize(fixture("conversion/disc.png"));
    const auto on_transparent = vectorize(fixture("conversion/disc-transparent.png"));
    ASSERT_TRUE(on_transparent.has_value()) << on_transparent.error();
    EXPECT_EQ(*on_transparent, *on_white);
}

TEST(Vectorize, TemporaryFilesLiveInAPrivateDirectoryUnderTmpdirAndGoAfterSuccess) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    ASSERT_TRUE(vectorize(fixture("conversion/disc.png")).has_value());
    const auto entries = list_tree(tmpdir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("lumiplot-"));
    struct stat status {};
    ASSERT_EQ(::lstat((tmpdir / entries[0]).c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(Vectorize, FailureToOpenWritesNothing) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    EXPECT_EQ(vectorize(tmpdir / "missing.png").error(),
              "Failed to open image: No such file or directory (os error 2)");
    EXPECT_EQ(vectorize(tmpdir / "image").error(),
              "Failed to open image: No such file or directory (os error 2)");
    EXPECT_TRUE(list_tree(tmpdir.path()).empty());
}

TEST(Vectorize, MissingTemporaryDirectoryFailsTheBmpStep) {
    const ScopedEnvironment environment("TMPDIR", "/nonexistent-lumiplot-dir");
    EXPECT_EQ(vectorize(fixture("conversion/disc.png")).error(),
              "Failed to convert to BMP: No such file or directory (os error 2)");
}

// A temporary-file cleaner may remove the directory while the application stays open.
TEST(Vectorize, RemovedPrivateDirectoryIsReplaced) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    ASSERT_TRUE(vectorize(fixture("conversion/disc.png")).has_value());
    std::filesystem::remove_all(tmpdir.path() / list_tree(tmpdir.path()).front());
    const auto again = vectorize(fixture("conversion/disc.png"));
    EXPECT_TRUE(again.has_value()) << again.error();
}

}  // namespace
}  // namespace lumiplot
