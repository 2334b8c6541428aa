#include "engine/render/render_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/common/usable_cores.hpp"
#include "engine/render/coverage_accumulator.hpp"
#include "engine/render/path_data.hpp"
#include "engine/render/svg_document.hpp"

namespace lumiplot {

namespace {

// Path data shorter than this is read on the calling thread: a thread costs more.
constexpr std::size_t smallest_chunk = std::size_t{256} << 10;
// No drawing is shown larger than this; larger sizes are a caller's mistake.
constexpr std::uint64_t most_pixels = std::uint64_t{1} << 28;
// In colour each pixel is painted in four floats: beyond this, hundreds of megabytes; the caller
// then shows the SVG itself.
constexpr std::uint64_t most_colour_pixels = std::uint64_t{1} << 25;

// Each thread fills an accumulator of the whole picture, fresh memory that the summing reads
// again: past four, a thread more made no drawing faster (9 to 58 MB drawings at 700x525 and
// 1400x1050) and the biggest picture slower, 61 ms on 2 threads against 104 ms on 15.
std::size_t thread_count() {
    return std::clamp<std::size_t>(usable_cores(), 1, 4);
}

// Accumulates one path, its chunks on threads, into parts[0] (the others are summed into it).
Result<std::vector<CoverageAccumulator>> accumulate_path(const DrawnPath& path,
                                                         const Affine& to_device,
                                                         std::uint32_t width, std::uint32_t height,
                                                         const std::stop_token& stop,
                                                         const PassedText& passed) {
    // One chunk per full 256 KiB: 1 MiB asks for 4 chunks if there are that many threads, 300 KiB
    // for one.
    const std::size_t wanted =
        std::min(thread_count(), std::max<std::size_t>(1, path.data.size() / smallest_chunk));
    const std::vector<std::string_view> chunks = path_data_chunks(path.data, wanted, passed);
    std::vector<CoverageAccumulator> parts;
    parts.reserve(chunks.size());
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        parts.emplace_back(width, height);
    }
    // parts and results have their final size before a thread starts, since the workers write into
    // them by reference.
    std::vector<Status> results(chunks.size());
    {
        std::vector<std::jthread> workers;
        // Chunk 0 is left for the calling thread. Each worker writes only its own slots, and takes
        // index by value because the loop changes it.
        for (std::size_t index = 1; index < chunks.size(); ++index) {
            workers.emplace_back([&, index] {
                results[index] =
                    accumulate_path_data(chunks[index], to_device, parts[index], stop, passed);
            });
        }
        results[0] = accumulate_path_data(chunks[0], to_device, parts[0], stop, passed);
    }
    // The threads were joined at the end of the block above, so the results are complete. With
    // several failures, that of the earliest chunk is returned.
    for (Status& result : results) {
        LUMIPLOT_CHECK(std::move(result));
    }
    return parts;
}

std::uint8_t coverage_level(float coverage) {
    return static_cast<std::uint8_t>(coverage * 255.0f + 0.5f);
}

// Runs work(first_row, end_row) over bands of rows, on threads when the image is large.
template <class Work>
void in_row_bands(std::uint32_t width, std::uint32_t height, const Work& work) {
    constexpr std::uint64_t smallest_band_pixels = std::uint64_t{1} << 17;
    // A 1024x1024 image makes 8 bands, given enough threads; one below two bands' worth of pixels
    // stays on the calling thread.
    const auto bands = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        std::uint64_t{width} * height / smallest_band_pixels, 1, thread_count()));
    std::vector<std::jthread> workers;
    for (std::uint32_t band = 1; band < bands; ++band) {
        workers.emplace_back([&, band] {
            // Neighbouring bands compute their common border by the same formula, so no row is
            // missed or done twice: 10 rows in 3 bands give 0-3, 3-6 and 6-10.
            work(std::uint32_t(std::uint64_t{height} * band / bands),
                 std::uint32_t(std::uint64_t{height} * (band + 1) / bands));
        });
    }
    // Destroying workers on return joins the threads while work still exists.
    work(0, std::uint32_t(height / bands));
}

// One row of a path's coverage laid in its colour over what is painted: red, green, blue
// (premultiplied, 0 to 255) and coverage for each pixel, composited as a browser does in sRGB.
void lay_colour_over(const float* coverage, const float* fill, std::uint32_t width,
                     float* painted) {
    for (std::uint32_t x = 0; x < width; ++x, painted += 4) {
        const float covered = coverage[x];
        const float kept = 1.0f - covered;
        painted[0] = fill[0] * covered + painted[0] * kept;
        painted[1] = fill[1] * covered + painted[1] * kept;
        painted[2] = fill[2] * covered + painted[2] * kept;
        painted[3] = covered + painted[3] * kept;
    }
}

// The painted picture on white, and its coverage.
std::vector<std::uint8_t> colour_on_white(const std::vector<float>& painted,
                                          std::vector<std::uint8_t>& coverage) {
    std::vector<std::uint8_t> colour(coverage.size() * 3);
    for (std::size_t index = 0; index < coverage.size(); ++index) {
        const float* pixel = painted.data() + index * 4;
        const float white = 255.0f * (1.0f - pixel[3]);
        for (int channel = 0; channel < 3; ++channel) {
            colour[index * 3 + channel] =
                static_cast<std::uint8_t>(std::clamp(pixel[channel] + white, 0.0f, 255.0f) + 0.5f);
        }
        coverage[index] = coverage_level(pixel[3]);
    }
    return colour;
}

}  // namespace

Result<DrawingFacts> drawing_facts(std::string_view svg, const PassedText& passed) {
    const DrawingDocument document = LUMIPLOT_TRY(read_drawing_document(svg, passed));
    for (const DrawnPath& path : document.paths) {
        LUMIPLOT_CHECK(check_path_characters(path.data, passed));
    }
    return DrawingFacts{document.width, document.height, document.fill};
}

Result<CoverageImage> render_drawing(std::string_view svg, std::uint32_t width,
                                     std::uint32_t height, std::stop_token stop,
                                     const PassedText& passed, BoxFit fit) {
    if (width == 0 || height == 0 || std::uint64_t{width} * height > most_pixels) {
        return failure("The drawing cannot be shown at " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    }
    const DrawingDocument document = LUMIPLOT_TRY(read_drawing_document(svg, passed));
    if (!document.one_fill && std::uint64_t{width} * height > most_colour_pixels) {
        return failure("The drawing in colour cannot be shown at " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    }
    const Affine to_root = viewport_transform(document, width, height, fit);
    CoverageImage image{width,
                        height,
                        std::vector<std::uint8_t>(std::size_t{width} * height, 0),
                        document.fill,
                        {}};
    // Each path is filled on its own and laid over those before it, as a browser paints them:
    // its coverage alone where one colour fills them all, each pixel's colour where several do.
    std::vector<float> painted;
    if (!document.one_fill) {
        painted.assign(std::size_t{width} * height * 4, 0.0f);
    } else if (document.paths.size() > 1) {
        painted.assign(std::size_t{width} * height, 0.0f);
    }
    for (const DrawnPath& path : document.paths) {
        if (stop.stop_requested()) {
            return failure(std::string(render_cancelled));
        }
        std::vector<CoverageAccumulator> parts = LUMIPLOT_TRY(
            accumulate_path(path, compose(to_root, path.transform), width, height, stop, passed));
        const float fill[3] = {float(path.fill.red), float(path.fill.green), float(path.fill.blue)};
        in_row_bands(width, height, [&](std::uint32_t first, std::uint32_t last) {
            sum_accumulators(parts, first, last);
            std::vector<float> row_coverage(width);
            for (std::uint32_t y = first; y < last; ++y) {
                resolve_rows(parts[0], path.rule, y, y + 1, row_coverage.data());
                if (painted.empty()) {
                    std::uint8_t* out = image.coverage.data() + std::size_t{y} * width;
                    for (std::uint32_t x = 0; x < width; ++x) {
                        out[x] = coverage_level(row_coverage[x]);
                    }
                } else if (!document.one_fill) {
                    lay_colour_over(row_coverage.data(), fill, width,
                                    painted.data() + std::size_t{y} * width * 4);
                } else {
                    float* under = painted.data() + std::size_t{y} * width;
                    for (std::uint32_t x = 0; x < width; ++x) {
                        under[x] += row_coverage[x] * (1.0f - under[x]);
                    }
                }
            }
        });
    }
    if (!document.one_fill) {
        image.colour = colour_on_white(painted, image.coverage);
    } else if (!painted.empty()) {
        for (std::size_t index = 0; index < painted.size(); ++index) {
            image.coverage[index] = coverage_level(painted[index]);
        }
    }
    if (stop.stop_requested()) {
        return failure(std::string(render_cancelled));
    }
    return image;
}

}  // namespace lumiplot
