#include "engine/conversion/vectorize.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <random>
#include <stop_token>

#include "engine/decode/read_image.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"
#include "engine/svg/clean_svg.hpp"
#include "engine/tracer/fast_heap.hpp"
#include "engine/tracer/potrace.hpp"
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

// What potrace draws from the full 8-bit raster of the image, cleaned as a conversion cleans.
std::string drawing_of_full_raster(const std::string& image_path) {
    const TempDir directory;
    const std::string raster = directory / "full.bmp";
    const std::string svg = directory / "full.svg";
    const auto image = read_image(image_path);
    EXPECT_TRUE(image.has_value()) << image.error();
    EXPECT_TRUE(enlarge_to_bmp(*image, raster).has_value());
    const auto traced = run_potrace(raster, svg);
    EXPECT_TRUE(traced.has_value() && traced->exit_code == 0);
    return clean_svg(testing::read_file(svg));
}

// Squares of two colours one level apart across the tracer's threshold, in a Netpbm file.
std::string write_threshold_squares(const TempDir& directory, bool grey, int maxval) {
    const int width = 45;
    const int height = 31;
    const int channels = grey ? 1 : 3;
    std::string pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool above = (x / 6 + y / 6) % 2 == 0;
            for (int c = 0; c < channels; ++c) {
                // Grey 127 / 128; red, green and blue summing to 382 / 383.
                const int level = (c == 0 && above) ? 128 : 127;
                const int sample = level * maxval / 255;
                if (maxval > 255) {
                    pixels += static_cast<char>(sample >> 8);
                }
                pixels += static_cast<char>(sample & 0xFF);
            }
        }
    }
    const std::string path =
        directory / ("squares-" + std::to_string(maxval) + (grey ? ".pgm" : ".ppm"));
    testing::write_file(path, (grey ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                                  std::to_string(height) + "\n" + std::to_string(maxval) + "\n" +
                                  pixels);
    return path;
}

// The tracer gets a 1-bit raster; its drawing must be the one it makes of the full raster.
TEST(Vectorize, DrawsWhatTheTracerDrawsFromTheFullRaster) {
    const TempDir directory;
    const std::string images[] = {
        fixture("conversion/photo.jpg"),              // colour photo
        fixture("conversion/photo-grey16.png"),       // grey, 16 bits
        fixture("conversion/photo-transparent.png"),  // transparent, stored black
        fixture("conversion/photo-float.tif"),        // float, linear light
        fixture("conversion/disc-transparent.png"),
        fixture("images/png-grey-alpha16.png"),
        fixture("images/png-rgba16.png"),
        fixture("images/exr-float-rgba.exr"),
        fixture("images/gif-transparent.gif"),
        write_threshold_squares(directory, true, 255),
        write_threshold_squares(directory, false, 255),
        write_threshold_squares(directory, false, 65535),
    };
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        const auto svg = vectorize(image);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        EXPECT_EQ(*svg, drawing_of_full_raster(image));
    }
}

// Grey noise: about the most boundary a picture can have for its size, so the most memory
// potrace needs (some 200 MB at this size).
std::string write_noise(const TempDir& directory) {
    const int width = 1000;
    const int height = 750;
    std::mt19937 random(19);
    std::string pixels(static_cast<std::size_t>(width) * height, '\0');
    for (char& pixel : pixels) {
        pixel = static_cast<char>(random() & 0xFF);
    }
    const std::string path = directory / "noise.pgm";
    testing::write_file(path, "P5\n1000 750\n255\n" + pixels);
    return path;
}

// The tracer's heap served the fast way ("1": jemalloc in huge pages wherever the kernel has
// them) or the system's way ("0").
constexpr const char* heaps[] = {"1", "0"};

TEST(Vectorize, TracerOverItsMemoryCeilingFailsAndLeavesNothing) {
    const TempDir images;
    const std::string noise = write_noise(images);
    for (const char* fast : heaps) {
        SCOPED_TRACE(std::string("LUMIPLOT_FAST_TRACER=") + fast);
        const ScopedEnvironment heap("LUMIPLOT_FAST_TRACER", fast);
        const TempDir tmpdir;
        const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
        const std::string too_detailed =
            "potrace failed: the image is too detailed to trace in the memory available (64 MB)";
        EXPECT_EQ(vectorize(noise, {}, std::uint64_t{64} << 20).error(), too_detailed);
        // Its progress bar is left out of what potrace says.
        const ConversionWatch watch{[](ConversionStep, double) {}, {}};
        EXPECT_EQ(vectorize(noise, {}, std::uint64_t{64} << 20, watch).error(), too_detailed);
        const auto entries = list_tree(tmpdir.path());
        ASSERT_EQ(entries.size(), 1u);  // the private directory, empty
        EXPECT_TRUE(entries[0].starts_with("lumiplot-"));
        // The default ceiling is what the system has available: here, plenty.
        EXPECT_TRUE(vectorize(noise).has_value());
    }
}

// Each way a conversion fails is told apart by its kind, not its words.
TEST(Vectorize, FailuresCarryTheirKind) {
    const TempDir images;
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string text = images / "notes.png";
    testing::write_file(text, "not an image\n");
    std::stop_source stopped;
    stopped.request_stop();
    const struct {
        Result<std::string> conversion;
        FailureKind kind;
    } cases[] = {
        {vectorize(images / "gone.png"), FailureKind::cannot_open},
        {vectorize(images.path().string()), FailureKind::cannot_open},
        {vectorize(text), FailureKind::not_an_image},
        {vectorize(fixture("conversion/disc.png"), stopped.get_token()), FailureKind::cancelled},
        {vectorize(write_noise(images), {}, std::uint64_t{64} << 20), FailureKind::tracer_failed},
    };
    for (const auto& [conversion, kind] : cases) {
        ASSERT_FALSE(conversion.has_value());
        EXPECT_EQ(failure_kind(conversion.error()), kind) << conversion.error();
    }
    EXPECT_EQ(failure_kind("Failed to convert to BMP: out of memory"), FailureKind::other);
}

// The fast heap takes about a fifth more memory: noise that needs some 210 MB on the system's
// heap and 260 MB on the fast one still traces under a ceiling between the two.
TEST(Vectorize, PictureThatFitsTheCeilingOnlyOnTheSystemHeapStillTraces) {
    const ScopedEnvironment fast_heap("LUMIPLOT_FAST_TRACER", "1");
    const TempDir images;
    const std::string noise = write_noise(images);
    const auto traced = vectorize(noise, {}, std::uint64_t{235} << 20);
    ASSERT_TRUE(traced.has_value()) << traced.error();
    EXPECT_EQ(*traced, *vectorize(noise));
}

// jemalloc in huge pages changes how fast potrace works, never what it draws.
TEST(Vectorize, FastHeapDrawsWhatTheSystemHeapDraws) {
    const TempDir images;
    const std::string pictures[] = {fixture("conversion/photo.jpg"), write_noise(images)};
    for (const std::string& picture : pictures) {
        SCOPED_TRACE(picture);
        const auto fast = [&] {
            const ScopedEnvironment fast_heap("LUMIPLOT_FAST_TRACER", "1");
            return vectorize(picture);
        }();
        ASSERT_TRUE(fast.has_value()) << fast.error();
        const ScopedEnvironment system_heap("LUMIPLOT_FAST_TRACER", "0");
        const auto system = vectorize(picture);
        ASSERT_TRUE(system.has_value()) << system.error();
        EXPECT_EQ(*fast, *system);
    }
}

// Where the system offers huge pages (as Debian's desktop does), potrace runs on jemalloc with
// its heap in them: asked to print its statistics at exit, jemalloc shows its options. (The
// switch takes them even on a virtual machine that hands its free memory back to the host.)
TEST(Vectorize, TracerRunsOnJemallocInHugePagesWhereTheSystemOffersThem) {
    const ScopedEnvironment fast_heap("LUMIPLOT_FAST_TRACER", "1");
    if (fast_heap_environment().empty()) {
        GTEST_SKIP() << "no transparent huge pages here, or no " << jemalloc_library();
    }
    const TempDir directory;
    const std::string raster = directory / "disc.bmp";
    const auto image = read_image(fixture("conversion/disc.png"));
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_TRUE(enlarge_to_bmp(*image, raster).has_value());
    const std::string svg = directory / "disc.svg";
    const ScopedEnvironment statistics("MALLOC_CONF", "stats_print:true");
    const auto traced = run_potrace(raster, svg);
    ASSERT_TRUE(traced.has_value()) << traced.error();
    EXPECT_EQ(traced->exit_code, 0) << traced->standard_error;
    EXPECT_NE(traced->standard_error.find("opt.thp: \"always\""), std::string::npos)
        << traced->standard_error.substr(0, 400);
    EXPECT_NE(traced->standard_error.find("opt.metadata_thp: \"always\""), std::string::npos);
}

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
