/*
 * Checks how long ConversionPictures holds the raster of an image in a list. A test writes a
 * bitmap, hands its path over with take_listed_raster, and then asks for pictures through
 * rendered, which turns the callback's answer into a returned one. The raster goes with
 * let_listed_raster_go or with clear, and later requests get an error. A file that is no bitmap,
 * or is missing, is refused when taken.
 */
#include "shell/conversion_pictures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "engine/bmp/bmp_format.hpp"
#include "test_support.hpp"

namespace lumiplot::shell {
namespace {

// The tracer's 1-bit raster of this size, all black, as the conversion writes it.
void write_raster(const std::string& path, std::uint32_t width, std::uint32_t height) {
    const BmpGeometry geometry = *bilevel_bmp_geometry(width, height, PixelLayout::rgb8);
    std::vector<std::uint8_t> file = bmp_header(geometry);
    // Growing the vector keeps the header at the front and fills the rest, up to the full file
    // size, with zero bytes.
    file.resize(geometry.file_size, 0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

Result<std::string> rendered(ConversionPictures& pictures, PictureSize size,
                             std::optional<ListedPicture> listed) {
    // The callback holds a reference to this local promise, which stays valid because get blocks
    // until the answer comes; without an answer the test would hang.
    std::promise<Result<std::string>> answer;
    pictures.render(
        PictureKind::raster, size,
        [&answer](Result<std::string> served) { answer.set_value(std::move(served)); }, listed);
    return answer.get_future().get();
}

// A listed image's raster is kept from the moment it is written, though its file goes, until
// its conversion lets it go; the single image's and the other images' stay apart.
TEST(ConversionPictures, AListedImagesRasterIsKeptWhileItTraces) {
    const testing::TempDir directory;
    const std::string path = directory / "lumiplot-input.bmp";
    write_raster(path, 30, 20);
    const auto pictures = ConversionPictures::create();
    const ListedPicture chosen{3, 1};
    EXPECT_EQ(pictures->take_listed_raster(chosen, path),
              (Result<PictureSize>(PictureSize{30, 20})));
    std::filesystem::remove(path);

    const auto served = rendered(*pictures, {6, 4}, chosen);
    ASSERT_TRUE(served) << served.error();
    ASSERT_NE(pictures->served(*served), nullptr);
    const Result<std::string> none = failure("no raster to show");
    // Differs from chosen in the second number alone, which is enough to find no raster.
    EXPECT_EQ(rendered(*pictures, {6, 4}, ListedPicture{3, 2}), none) << "another image's";
    EXPECT_EQ(rendered(*pictures, {6, 4}, std::nullopt), none) << "the single image's";

    pictures->let_listed_raster_go(chosen);
    // A size not asked for before, so no picture drawn earlier at 6 x 4 fits the request.
    EXPECT_EQ(rendered(*pictures, {8, 5}, chosen), none) << "once its conversion ended";

    write_raster(path, 30, 20);
    ASSERT_TRUE(pictures->take_listed_raster(chosen, path));
    pictures->clear();
    EXPECT_EQ(rendered(*pictures, {8, 5}, chosen), none) << "once the page is new";
}

TEST(ConversionPictures, AListedRasterThatIsNoneIsRefused) {
    const testing::TempDir directory;
    const std::string path = directory / "lumiplot-input.bmp";
    std::ofstream(path) << "not a raster";
    const auto pictures = ConversionPictures::create();
    EXPECT_FALSE(pictures->take_listed_raster({1, 0}, path));
    EXPECT_FALSE(pictures->take_listed_raster({1, 0}, directory / "gone.bmp"));
}

}  // namespace
}  // namespace lumiplot::shell
