/*
 * Writes a 1-bit BMP for each palette colour by finding every pixel's nearest colour once and
 * deriving its ink in all layers from that. At factor 1, write_layer_rasters creates the files
 * with their headers, then several threads share one LayerBands, taking bands of rows from a
 * counter and writing each at its own offset in every file. At other factors write_enlarged_layers
 * picks a row classifier for the sample type and hands it to enlarge_to_layer_bmps. Both ways
 * treat alpha below 128 as no colour.
 */
#include "engine/colour/layer_rasters.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/bmp/bmp_format.hpp"
#include "engine/bmp/srgb_levels.hpp"
#include "engine/colour/rgba_rows.hpp"
#include "engine/common/file_io.hpp"
#include "engine/common/usable_cores.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"

namespace lumiplot {

namespace {

constexpr std::uint32_t band_rows = 64;

// The layers differ only in their bits, so one geometry and one header serve all the files, which
// stand in palette order.
struct LayerFiles {
    BmpGeometry geometry;
    std::vector<UniqueFd> files;
};

// Writes the headers only; the rows follow at offsets counted from the geometry, in whatever order
// the bands finish.
Result<LayerFiles> create_layer_files(const Image& image, const std::vector<std::string>& paths) {
    LayerFiles layers;
    layers.geometry =
        LUMIPLOT_TRY(bilevel_bmp_geometry(image.width(), image.height(), image.layout()));
    const std::vector<std::uint8_t> header = bmp_header(layers.geometry);
    for (const std::string& path : paths) {
        UniqueFd file = LUMIPLOT_TRY(create_output_file(path));
        LUMIPLOT_CHECK(write_all(file.get(), header));
        layers.files.push_back(std::move(file));
    }
    return layers;
}

// The work shared by all threads of one call. The band count rounds up: 130 rows make (130 + 63) /
// 64 = 3 bands, the last with 2 rows. Image, nearest, layers and progress are references and must
// outlive the object.
class LayerBands {
  public:
    LayerBands(const Image& image, const NearestColour& nearest, const LayerFiles& layers,
               std::stop_token stop, const std::function<void(double)>& progress)
        : image_(image),
          nearest_(nearest),
          layers_(layers),
          band_count_((image.height() + band_rows - 1) / band_rows),
          stop_(std::move(stop)),
          progress_(progress) {}

    // Runs on several threads at once. The buffers are local and each band goes to one thread, so
    // no two threads write the same part of a file.
    void work() {
        try {
            const BmpGeometry& geometry = layers_.geometry;
            std::vector<std::uint8_t> pixels(std::size_t{image_.width()} * 4);
            std::vector<std::uint8_t> classes(image_.width());
            std::vector<std::uint8_t> white(std::size_t{image_.width()} + 8);
            // One slot of 64 rows for each layer, so memory grows with threads times layers: 10
            // layers with a stride of 500 bytes take 320,000 bytes in each thread.
            std::vector<std::uint8_t> bands(layers_.files.size() * band_rows * geometry.row_stride);
            for (std::uint32_t band; next(band);) {
                const std::uint32_t begin = band * band_rows;
                const std::uint32_t end = std::min(image_.height(), begin + band_rows);
                for (std::uint32_t y = begin; y < end; ++y) {
                    classify_row(y, pixels.data(), classes.data());
                    for (std::size_t layer = 0; layer < layers_.files.size(); ++layer) {
                        for (std::uint32_t x = 0; x < image_.width(); ++x) {
                            // 0 is ink. A pixel of class 2 in a stack of four is ink in layers 0,
                            // 1 and 2 and white in layer 3.
                            white[x] = in_layer(classes[x], layer) ? 0 : 1;
                        }
                        // Rows are stored bottom up: in the band of rows 0 to 63, row 63 goes
                        // first and row 0 last. The band is then one contiguous run in the file,
                        // starting at the offset of its last row, and takes a single write for
                        // each layer.
                        std::uint8_t* out = bands.data() + (layer * band_rows + (end - 1 - y)) *
                                                               geometry.row_stride;
                        pack_bilevel_row(white.data(), image_.width(), out, geometry.row_stride);
                    }
                }
                // The last band may be shorter than its slot; only the rows it filled are written.
                const std::size_t bytes = std::size_t{end - begin} * geometry.row_stride;
                for (std::size_t layer = 0; layer < layers_.files.size(); ++layer) {
                    const Status written = write_all_at(
                        layers_.files[layer].get(),
                        {bands.data() + layer * band_rows * geometry.row_stride, bytes},
                        geometry.row_offset(end - 1));
                    if (!written) {
                        fail(written.error());
                        return;
                    }
                }
            }
        } catch (const std::bad_alloc&) {
            // An exception that left a helper's thread function would end the whole program, so it
            // becomes a failure like any other.
            fail("out of memory");
        }
    }

    // Reads error_ without the lock, so call it only once all workers have joined.
    Status status() const {
        if (failed_) {
            return failure(error_);
        }
        return {};
    }

  private:
    void classify_row(std::uint32_t y, std::uint8_t* pixels, std::uint8_t* classes) const {
        rgba8_row(image_, y, pixels);
        for (std::uint32_t x = 0; x < image_.width(); ++x) {
            const std::uint8_t* pixel = pixels + std::size_t{x} * 4;
            // Alpha 127 gives no colour, 128 gives the nearest one.
            classes[x] = pixel[3] < 128 ? no_colour_pixel : nearest_(pixel[0], pixel[1], pixel[2]);
        }
    }

    bool next(std::uint32_t& band) {
        if (stop_.stop_requested()) {
            // A stop is recorded as a failure, so that status() does not report half-written files
            // as a success.
            fail("stopped");
        }
        if (failed_.load()) {
            return false;
        }
        band = next_.fetch_add(1);
        // Four bands report 0, 0.25, 0.5 and 0.75; the final 1.0 comes from write_layer_rasters.
        // No lock is held, so calls can overlap or arrive out of order.
        if (band < band_count_ && progress_) {
            progress_(static_cast<double>(band) / band_count_);
        }
        return band < band_count_;
    }

    void fail(std::string message) {
        const std::lock_guard lock(mutex_);
        // Only the first failure finds the flag unset, so later ones cannot replace its message.
        if (!failed_.exchange(true)) {
            error_ = std::move(message);
        }
    }

    const Image& image_;
    const NearestColour& nearest_;
    const LayerFiles& layers_;
    const std::uint32_t band_count_;
    const std::stop_token stop_;
    const std::function<void(double)>& progress_;
    std::atomic<std::uint32_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string error_;
};

// One enlarged sample as an 8-bit level: the source's range, clamped (Lanczos overshoots).
template <SampleType type>
std::uint8_t colour_level(float value) {
    if constexpr (type == SampleType::u8) {
        // Adding 0.5 before the cut rounds to nearest: 99.6 gives 100. Clamping first keeps the
        // sum at 255.5 or less, which still fits the byte.
        return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
    } else if constexpr (type == SampleType::u16) {
        // 65535 / 257 is exactly 255, so full scale maps to full scale; 32768 gives 128.
        return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 65535.0f) / 257.0f + 0.5f);
    } else {
        return srgb_level(value);
    }
}

// Float alpha is a plain share from 0 to 1 and must not pass through the sRGB curve: 0.5 gives
// 128, which still counts as opaque.
template <SampleType type>
std::uint8_t alpha_level(float value) {
    if constexpr (type == SampleType::f32) {
        return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
    } else {
        return colour_level<type>(value);
    }
}

// Each channel has its own plane of floats, alpha in the last. With one or two channels the first
// plane serves as red, green and blue.
template <SampleType type>
void classify_planes(const NearestColour& nearest, int channels, const float* const* planes,
                     std::size_t width, std::uint8_t* classes) {
    const bool grey = channels < 3;
    const bool alpha = channels == 2 || channels == 4;
    for (std::size_t x = 0; x < width; ++x) {
        if (alpha && alpha_level<type>(planes[channels - 1][x]) < 128) {
            classes[x] = no_colour_pixel;
            continue;
        }
        const std::uint8_t red = colour_level<type>(planes[0][x]);
        const std::uint8_t green = grey ? red : colour_level<type>(planes[1][x]);
        const std::uint8_t blue = grey ? red : colour_level<type>(planes[2][x]);
        classes[x] = nearest(red, green, blue);
    }
}

Status write_enlarged_layers(const Image& image, const Palette& palette,
                             const std::vector<std::string>& paths, std::uint32_t factor,
                             std::stop_token stop, const std::function<void(double)>& progress) {
    // The classifiers capture this by reference, so they must not be used after this function
    // returns.
    const NearestColour nearest(palette);
    const int channels = image.channels();
    RowClassifier classify;
    // The type is chosen once here, which keeps the test out of the loop over pixels.
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            classify = [&nearest, channels](const float* const* planes, std::size_t width,
                                            std::uint8_t* classes) {
                classify_planes<SampleType::u8>(nearest, channels, planes, width, classes);
            };
            break;
        case SampleType::u16:
            classify = [&nearest, channels](const float* const* planes, std::size_t width,
                                            std::uint8_t* classes) {
                classify_planes<SampleType::u16>(nearest, channels, planes, width, classes);
            };
            break;
        case SampleType::f32:
            classify = [&nearest, channels](const float* const* planes, std::size_t width,
                                            std::uint8_t* classes) {
                classify_planes<SampleType::f32>(nearest, channels, planes, width, classes);
            };
            break;
    }
    return enlarge_to_layer_bmps(image, paths, classify, factor, std::move(stop), progress);
}

}  // namespace

Status write_layer_rasters(const Image& image, const Palette& palette,
                           const std::vector<std::string>& paths, std::uint32_t factor,
                           std::stop_token stop, const std::function<void(double)>& progress) {
    if (factor != 1) {
        return write_enlarged_layers(image, palette, paths, factor, std::move(stop), progress);
    }
    const LayerFiles layers = LUMIPLOT_TRY(create_layer_files(image, paths));
    // An image without pixels ends with headers alone, and progress is not called.
    if (image.width() == 0 || image.height() == 0) {
        return {};
    }
    const NearestColour nearest(palette);
    LayerBands bands(image, nearest, layers, std::move(stop), progress);
    {
        // No more threads than bands: 130 rows use 3 at most, however many cores there are.
        const unsigned wanted =
            std::min<unsigned>(usable_cores(), (image.height() + band_rows - 1) / band_rows);
        // The end of this block joins the helpers, which has to happen before status() is read and
        // before the objects they refer to go away.
        std::vector<std::jthread> helpers;
        for (unsigned index = 1; index < wanted; ++index) {
            try {
                helpers.emplace_back([&bands] { bands.work(); });
            } catch (const std::system_error&) {
                // The threads already running and the caller take the remaining bands.
                break;
            }
        }
        bands.work();
    }
    LUMIPLOT_CHECK(bands.status());
    if (progress) {
        progress(1.0);
    }
    return {};
}

}  // namespace lumiplot
