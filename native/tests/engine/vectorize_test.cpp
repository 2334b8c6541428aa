#include "engine/conversion/vectorize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <stop_token>

#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::block_tracer_output;
using testing::children_named;
using testing::eventually;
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

// A conversion with its stop source, on a thread of its own.
struct StoppableConversion {
    explicit StoppableConversion(const std::string& image)
        : result(std::async(std::launch::async, [image, stop = source.get_token()] {
              return vectorize(image, stop);
          })) {}

    std::stop_source source;
    std::future<Result<std::string>> result;
};

TEST(VectorizeStop, StopWhileTracingKillsPotraceAndRemovesBothFiles) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const auto normal = vectorize(fixture("conversion/disc.png"));
    ASSERT_TRUE(normal.has_value()) << normal.error();
    const auto workspace = block_tracer_output(tmpdir.path());

    StoppableConversion conversion(fixture("conversion/disc.png"));
    EXPECT_TRUE(eventually([] { return !children_named("potrace").empty(); }));
    conversion.source.request_stop();
    EXPECT_EQ(conversion.result.get(), std::unexpected(std::string("Tracing cancelled")));
    EXPECT_EQ(children_named("potrace"), std::vector<pid_t>{});
    EXPECT_EQ(list_tree(workspace), std::vector<std::string>{});

    EXPECT_EQ(vectorize(fixture("conversion/disc.png")), normal);
}

TEST(VectorizeStop, StopBeforeItStartsDoesNothingAtAll) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(vectorize(fixture("conversion/disc.png"), stop.get_token()).error(),
              "Tracing cancelled");
    EXPECT_EQ(list_tree(tmpdir.path()), std::vector<std::string>{});
}

// The stop comes once the enlarged image's file exists: while the bands of a large image are
// still being written, or at the latest while potrace reads them.
TEST(VectorizeStop, StopWhilePreparingTheRasterRemovesIt) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    StoppableConversion conversion(fixture("conversion/large-disc.png"));
    EXPECT_TRUE(eventually([&] { return list_tree(tmpdir.path()).size() == 2; }));
    conversion.source.request_stop();
    EXPECT_EQ(conversion.result.get(), std::unexpected(std::string("Tracing cancelled")));
    const auto entries = list_tree(tmpdir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(list_tree(tmpdir / entries.front()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumiplot
