/*
 * Shrinks an image by averaging square blocks of pixels and writes the result as a BMP. Each
 * source row comes through rgba8_row, is blended onto white and added to per-channel sums, which
 * are divided once a block's rows are in. The whole canvas is built in memory before the file is
 * created.
 */
#include "engine/colour/shown_image.hpp"

#include <cmath>
#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/colour/rgba_rows.hpp"
#include "engine/common/file_io.hpp"

namespace lumiplot {

namespace {

constexpr double most_shown_pixels = 4.0 * (1 << 20);

}  // namespace

Status write_shown_image(const Image& image, const std::string& path) {
    const double pixels = double(image.width()) * image.height();
    // Rounded up, so that the result stays within the limit: 8000 x 6000 is 11.4 times the limit,
    // the root 3.4 becomes 4, and 2000 x 1500 is written.
    const auto factor =
        static_cast<std::uint32_t>(std::max(1.0, std::ceil(std::sqrt(pixels / most_shown_pixels))));
    const std::uint32_t width = std::max<std::uint32_t>(1, image.width() / factor);
    const std::uint32_t height = std::max<std::uint32_t>(1, image.height() / factor);
    BmpCanvas canvas = LUMIPLOT_TRY(rgb_bmp_canvas(width, height));
    std::vector<std::uint8_t>& out = canvas.bytes;
    const std::uint32_t stride = canvas.geometry.row_stride;
    const std::uint32_t headers = canvas.geometry.data_offset;
    std::vector<std::uint8_t> row(std::size_t{image.width()} * 4);
    std::vector<std::uint32_t> sums(std::size_t{width} * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t dy = 0; dy < factor && y * factor + dy < image.height(); ++dy) {
            rgba8_row(image, y * factor + dy, row.data());
            for (std::uint32_t x = 0; x < width * factor && x < image.width(); ++x) {
                const std::uint8_t* pixel = row.data() + std::size_t{x} * 4;
                // The 127 rounds to nearest: black at alpha 128 gives (0 + 32385 + 127) / 255 =
                // 127.
                for (int channel = 0; channel < 3; ++channel) {
                    // On white, by its alpha.
                    sums[std::size_t{x / factor} * 3 + channel] +=
                        (pixel[channel] * pixel[3] + 255 * (255 - pixel[3]) + 127) / 255;
                }
            }
        }
        // BMP rows run from the bottom up, and each pixel is stored blue first, hence the 2 -
        // channel below.
        std::uint8_t* into = out.data() + headers + std::size_t{height - 1 - y} * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                into[x * 3 + 2 - channel] =
                    std::uint8_t(sums[std::size_t{x} * 3 + channel] / (factor * factor));
            }
        }
    }
    // Opened last, since opening truncates: a canvas that fails leaves an existing file untouched.
    const UniqueFd file = LUMIPLOT_TRY(create_output_file(path));
    return write_all(file.get(), out);
}

}  // namespace lumiplot
