/*
 * Resamples an image into a 24-bit BMP of the requested size, as seen through a viewport.
 * image_picture first refuses sizes and viewports that the arithmetic cannot take, then has spans
 * work out, separately for columns and rows, which image pixels belong to each picture pixel.
 * fill_pixels, instantiated for the image's sample type, combines the two, blends each source
 * pixel onto white and writes the average. A stop request ends the work between rows with a
 * failure, so no half-filled picture is returned.
 */
#include "engine/render/image_picture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/bmp/bmp_format.hpp"

namespace lumiplot {

namespace {

// No picture is larger than this; larger sizes are a caller's mistake.
constexpr std::uint64_t most_pixels = std::uint64_t{1} << 28;

// Levels of 0..1 for a single pixel, and also the running sums of many pixels, which go above 1
// until they are divided by the count.
struct Rgb {
    float red = 0, green = 0, blue = 0;
};

template <class Sample>
float unit_level(Sample sample) {
    // Float samples may lie outside 0..1 or not be numbers at all. NaN and both infinities become
    // 0, so that one such sample cannot spoil a whole average.
    if constexpr (std::is_same_v<Sample, float>) {
        return std::isfinite(sample) ? std::clamp(sample, 0.0f, 1.0f) : 0.0f;
    } else {
        // Integer samples are scaled by their type's largest value, so 255 in 8 bits and 65535 in
        // 16 bits both give 1.
        return float(sample) / float(std::numeric_limits<Sample>::max());
    }
}

// One pixel on white, each channel 0..1.
template <class Sample>
Rgb pixel_on_white(const Sample* pixel, int channels) {
    // One channel is grey, two are grey and alpha, three are colour, four are colour and alpha;
    // alpha comes last.
    const bool grey = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    const float cover = alpha ? unit_level(pixel[channels - 1]) : 1.0f;
    // The level is weighted by alpha here, so the samples are taken as not yet multiplied by it.
    // Black at alpha 0.25 gives 0 * 0.25 + 0.75 = 0.75, a light grey.
    const auto on_white = [cover](float level) { return level * cover + (1.0f - cover); };
    if (grey) {
        const float level = on_white(unit_level(pixel[0]));
        return {level, level, level};
    }
    return {on_white(unit_level(pixel[0])), on_white(unit_level(pixel[1])),
            on_white(unit_level(pixel[2]))};
}

// The image's pixels [first, end) along one side that fall in each of the picture's pixels
// along it; empty where the picture lies beyond the image.
struct Span {
    std::uint32_t first = 0, end = 0;
};

// The offset is counted in picture pixels, and the box size times the scale is the length of the
// whole image in them. The caller must have ruled out a zero or non-finite box or scale, which
// would make the step meaningless.
std::vector<Span> spans(std::uint32_t picture_side, std::uint32_t image_side, double box_side,
                        double scale, double offset) {
    std::vector<Span> out(picture_side);
    // The image's pixels per picture pixel.
    const double step = image_side / (box_side * scale);
    for (std::uint32_t index = 0; index < picture_side; ++index) {
        const double from = (index + offset) * step;
        const double to = from + step;
        // Skipping leaves the span at 0, 0, which fill_pixels paints white.
        if (to <= 0 || from >= image_side) {
            continue;
        }
        // Enlarged or at its own size, a picture pixel takes the one image pixel under its middle.
        // With a step of 0.25 and no offset, index 5 has its middle at 5.5 * 0.25 = 1.375 and
        // shows pixel 1. The clamp to half a pixel before the end keeps the result at or below the
        // last pixel.
        if (step <= 1) {
            const double middle = std::clamp((index + 0.5 + offset) * step, 0.0, image_side - 0.5);
            out[index].first = std::uint32_t(middle);
            out[index].end = out[index].first + 1;
            continue;
        }
        // Reduced, the span is widened to whole pixels that all weigh the same in the average.
        // With a step of 1.5, index 0 takes pixels 0 and 1 and index 1 takes 1 and 2, so pixel 1
        // counts in both.
        out[index].first = std::uint32_t(std::clamp(std::floor(from), 0.0, double(image_side)));
        out[index].end = std::uint32_t(std::clamp(std::ceil(to), 0.0, double(image_side)));
        out[index].end = std::max(out[index].end, out[index].first + 1);
    }
    return out;
}

// Adding a half before the cut to an integer rounds to the nearest: 0.5 becomes 128.
std::uint8_t level_byte(float level) {
    return std::uint8_t(std::clamp(level, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Sample must be the type that the image really stores, since the samples are read through it; the
// switch in image_picture sees to that.
template <class Sample>
Status fill_pixels(const Image& image, const std::vector<Span>& columns,
                   const std::vector<Span>& rows, std::uint8_t* pixels, std::uint32_t stride,
                   const std::stop_token& stop) {
    const int channels = image.channels();
    const std::span<const Sample> samples = image.samples<Sample>();
    const std::size_t row_samples = image.samples_per_row();
    const auto height = std::uint32_t(rows.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        if (stop.stop_requested()) {
            return failure(std::string(render_cancelled));
        }
        // Rows bottom-up.
        std::uint8_t* out = pixels + std::size_t{height - 1 - y} * stride;
        for (std::size_t x = 0; x < columns.size(); ++x, out += 3) {
            const Span across = columns[x], down = rows[y];
            Rgb sum;
            std::uint32_t count = 0;
            for (std::uint32_t row = down.first; row < down.end; ++row) {
                const Sample* line = samples.data() + row * row_samples;
                for (std::uint32_t column = across.first; column < across.end; ++column) {
                    const Rgb pixel =
                        pixel_on_white(line + std::size_t{column} * channels, channels);
                    sum.red += pixel.red;
                    sum.green += pixel.green;
                    sum.blue += pixel.blue;
                    ++count;
                }
            }
            // Either span is empty, so this pixel lies beyond the image; it also avoids a division
            // by zero.
            if (count == 0) {
                out[0] = out[1] = out[2] = 255;
                continue;
            }
            // BMP stores blue first.
            out[0] = level_byte(sum.blue / float(count));
            out[1] = level_byte(sum.green / float(count));
            out[2] = level_byte(sum.red / float(count));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> image_picture(const Image& image, std::uint32_t width,
                                                std::uint32_t height,
                                                const DrawingViewport& viewport,
                                                std::stop_token stop) {
    // The product is taken in 64 bits, so that large sides cannot wrap below the limit.
    if (width == 0 || height == 0 || std::uint64_t{width} * height > most_pixels) {
        return failure("The image cannot be shown at " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    }
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones.
    if (!(viewport.scale > 0) || !std::isfinite(viewport.scale) || !std::isfinite(viewport.x) ||
        !std::isfinite(viewport.y) || viewport.box_width == 0 || viewport.box_height == 0) {
        return failure("The image cannot be shown through that viewport");
    }
    if (image.width() == 0 || image.height() == 0) {
        return failure("The image has no pixels");
    }
    const std::vector<Span> columns =
        spans(width, image.width(), viewport.box_width, viewport.scale, viewport.x);
    const std::vector<Span> rows =
        spans(height, image.height(), viewport.box_height, viewport.scale, viewport.y);
    BmpCanvas canvas = LUMIPLOT_TRY(rgb_bmp_canvas(width, height));
    std::vector<std::uint8_t>& out = canvas.bytes;
    const std::uint32_t stride = canvas.geometry.row_stride;
    const std::uint32_t headers = canvas.geometry.data_offset;
    std::uint8_t* pixels = out.data() + headers;
    Status filled;
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            filled = fill_pixels<std::uint8_t>(image, columns, rows, pixels, stride, stop);
            break;
        case SampleType::u16:
            filled = fill_pixels<std::uint16_t>(image, columns, rows, pixels, stride, stop);
            break;
        case SampleType::f32:
            filled = fill_pixels<float>(image, columns, rows, pixels, stride, stop);
            break;
    }
    LUMIPLOT_CHECK(std::move(filled));
    // The move is needed because a member of a local is not moved by a plain return; without it
    // the whole picture would be copied.
    return std::move(canvas.bytes);
}

}  // namespace lumiplot
