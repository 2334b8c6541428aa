/*
 * Checks how a path becomes a decoded image or an error text. The name's extension picks the
 * reader, so several tests copy one PNG fixture into a fresh TempDir under different names and
 * compare the width or the exact message. Others call format_for_extension, readable_extensions
 * and image_extension directly, which separates a failure in name parsing or table lookup from one
 * in reading. The list of extensions is spelled out in two tests and has to change together with
 * the table.
 */
#include "engine/decode/read_image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/common/file_io.hpp"
#include "engine/decode/decoder.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::fixture;
using testing::TempDir;

TEST(ReadImage, ExtensionIsMatchedWithoutRegardToCase) {
    const TempDir directory;
    for (const char* name : {"a.png", "b.PNG", "c.Png", "d.apng"}) {
        std::filesystem::copy_file(fixture("conversion/disc.png"), directory / name);
        const auto image = read_image(directory / name);
        // error() is evaluated only when the assertion fails, which is when the result does hold
        // an error.
        ASSERT_TRUE(image.has_value()) << name << ": " << image.error();
        EXPECT_EQ(image->width(), 48u);
    }
}

struct RefusedCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts letters, digits and
    // underscores and needs each one to be unique.
    const char* name;
    const char* file_name;
    std::string cause;
};

class ReadImageRefuses : public ::testing::TestWithParam<RefusedCase> {};

// The bytes are the same valid PNG in each case, so the refusal can come only from the name.
TEST_P(ReadImageRefuses, NamesTheCause) {
    const TempDir directory;
    const std::string path = directory / GetParam().file_name;
    std::filesystem::copy_file(fixture("conversion/disc.png"), path);
    const auto image = read_image(path);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReadImageRefuses,
    ::testing::Values(
        RefusedCase{"no_extension", "image", "The image format could not be determined"},
        RefusedCase{"only_a_leading_dot", ".png", "The image format could not be determined"},
        RefusedCase{"trailing_dot", "image.", "The image format could not be determined"},
        RefusedCase{"invalid_utf8_extension", "image.p\xffg",
                    "The image format could not be determined"},
        RefusedCase{"unknown_extension", "image.svg",
                    "The file extension .svg was not recognized as an image format"},
        RefusedCase{"unknown_extension_keeps_its_case", "image.Xyz",
                    "The file extension .Xyz was not recognized as an image format"}),
    [](const auto& info) { return info.param.name; });

// The decoders' own words for no bytes at all ("invalid argument", "Failed to read from given
// file") say nothing to a user.
TEST(ReadImage, EmptyFileIsNamedForEveryFormat) {
    const TempDir directory;
    for (const char* extension :
         {"png", "apng", "jpg", "jpeg", "jfif", "gif", "webp", "pbm", "pgm", "ppm",  "pnm", "pam",
          "tif", "tiff", "tga", "dds",  "bmp",  "ico", "hdr",  "exr", "ff",  "avif", "qoi"}) {
        const std::string path = directory / (std::string("empty.") + extension);
        testing::write_file(path, "");
        const auto image = read_image(path);
        ASSERT_FALSE(image.has_value()) << extension;
        // One text for all 23 extensions shows that the emptiness is noticed before a decoder gets
        // to word it.
        EXPECT_EQ(image.error(), "the file is empty") << extension;
    }
}

// The list front ends offer: every extension that reads, and only those.
TEST(ReadImage, ReadableExtensionsAreTheTable) {
    const std::vector<std::string_view> expected = {
        "png", "apng", "jpg", "jpeg", "jfif", "gif", "webp", "pbm", "pgm", "ppm",  "pnm", "pam",
        "tif", "tiff", "tga", "dds",  "bmp",  "ico", "hdr",  "exr", "ff",  "avif", "qoi"};
    const auto listed = readable_extensions();
    // Comparing vectors makes the order of the table count as well as its contents.
    EXPECT_EQ(std::vector<std::string_view>(listed.begin(), listed.end()), expected);
    for (const std::string_view extension : listed) {
        EXPECT_NE(format_for_extension(extension), nullptr) << extension;
    }
    EXPECT_EQ(format_for_extension("svg"), nullptr);
}

// Each decoder on its own, below that check, given no bytes at all: found by fuzzing, where
// the GIF reader copied from a null pointer.
TEST(ReadImage, EveryDecoderRefusesNoBytesWithAMessage) {
    for (const char* extension : {"png", "jpg", "gif", "webp", "pbm", "tif", "tga", "dds", "bmp",
                                  "ico", "hdr", "exr", "ff", "avif", "qoi"}) {
        // The lookup is dereferenced unchecked, so each name here must stay in the table. Second
        // spellings such as jpeg and tiff are left out.
        const auto image = format_for_extension(extension)->decode({}, DecodeLimits{});
        ASSERT_FALSE(image.has_value()) << extension;
        EXPECT_FALSE(image.error().empty()) << extension;
    }
}

TEST(ReadImage, ContentsAreNeverSniffed) {
    const TempDir directory;
    std::filesystem::copy_file(fixture("conversion/disc.png"), directory / "disc.jpg");
    const auto image = read_image(directory / "disc.jpg");
    ASSERT_FALSE(image.has_value());
    // PNG bytes under a .jpg name must reach the JPEG reader and fail there; only the format's
    // name is looked for, not the whole wording.
    EXPECT_NE(image.error().find("JPEG"), std::string::npos) << image.error();
}

TEST(ReadImage, MissingFileAndFolderGiveTheSystemError) {
    const TempDir directory;
    std::filesystem::create_directory(directory / "images.png");
    EXPECT_EQ(read_image(directory / "missing.png").error(),
              "No such file or directory (os error 2)");
    // Without an extension, a missing file still gives the system's error, so that comes ahead of
    // any complaint about the format.
    EXPECT_EQ(read_image(directory / "missing").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_image(directory / "images.png").error(), "Is a directory (os error 21)");
}

TEST(ReadImage, APipeIsNotRead) {
    const TempDir directory;
    // Opening a pipe that has no writer normally blocks, so a reader that simply opened it would
    // hang here instead of failing.
    ASSERT_EQ(::mkfifo((directory / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(read_image(directory / "pipe.png").error(), not_a_regular_file);
}

TEST(ReadImage, ExtensionIsTakenFromTheFinalComponentOnly) {
    EXPECT_EQ(image_extension("/a/old.files/scan"), "");
    // The case is returned as written; folding it is left to the lookup.
    EXPECT_EQ(image_extension("/a/old.files/scan.PNG"), "PNG");
    EXPECT_EQ(image_extension("archive.tar.gz"), "gz");
    EXPECT_EQ(image_extension("/a/.hidden"), "");
}

}  // namespace
}  // namespace lumiplot
