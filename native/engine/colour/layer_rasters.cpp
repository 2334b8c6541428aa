#include "engine/colour/layer_rasters.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "engine/bmp/bmp_format.hpp"
#include "engine/colour/rgba_rows.hpp"
#include "engine/common/file_io.hpp"
#include "engine/common/usable_cores.hpp"

namespace lumiplot {

namespace {

constexpr std::uint32_t band_rows = 64;

struct LayerFiles {
    BmpGeometry geometry;
    std::vector<UniqueFd> files;
};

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

    void work() {
        try {
            const BmpGeometry& geometry = layers_.geometry;
            std::vector<std::uint8_t> pixels(std::size_t{image_.width()} * 4);
            std::vector<std::uint8_t> classes(image_.width());
            std::vector<std::uint8_t> white(std::size_t{image_.width()} + 8);
            std::vector<std::uint8_t> bands(layers_.files.size() * band_rows * geometry.row_stride);
            for (std::uint32_t band; next(band);) {
                const std::uint32_t begin = band * band_rows;
                const std::uint32_t end = std::min(image_.height(), begin + band_rows);
                for (std::uint32_t y = begin; y < end; ++y) {
                    classify_row(y, pixels.data(), classes.data());
                    for (std::size_t layer = 0; layer < layers_.files.size(); ++layer) {
                        for (std::uint32_t x = 0; x < image_.width(); ++x) {
                            white[x] = in_layer(classes[x], layer) ? 0 : 1;
                        }
                        std::uint8_t* out = bands.data() + (layer * band_rows + (end - 1 - y)) *
                                                               geometry.row_stride;
                        pack_bilevel_row(white.data(), image_.width(), out, geometry.row_stride);
                    }
                }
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
            fail("out of memory");
        }
    }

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
            classes[x] = pixel[3] < 128 ? no_colour_pixel : nearest_(pixel[0], pixel[1], pixel[2]);
        }
    }

    bool next(std::uint32_t& band) {
        if (stop_.stop_requested()) {
            fail("stopped");
        }
        if (failed_.load()) {
            return false;
        }
        band = next_.fetch_add(1);
        if (band < band_count_ && progress_) {
            progress_(static_cast<double>(band) / band_count_);
        }
        return band < band_count_;
    }

    void fail(std::string message) {
        const std::lock_guard lock(mutex_);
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

}  // namespace

Status write_layer_rasters(const Image& image, const Palette& palette,
                           const std::vector<std::string>& paths, std::stop_token stop,
                           const std::function<void(double)>& progress) {
    const LayerFiles layers = LUMIPLOT_TRY(create_layer_files(image, paths));
    if (image.width() == 0 || image.height() == 0) {
        return {};
    }
    const NearestColour nearest(palette);
    LayerBands bands(image, nearest, layers, std::move(stop), progress);
    {
        const unsigned wanted =
            std::min<unsigned>(usable_cores(), (image.height() + band_rows - 1) / band_rows);
        std::vector<std::jthread> helpers;
        for (unsigned index = 1; index < wanted; ++index) {
            try {
                helpers.emplace_back([&bands] { bands.work(); });
            } catch (const std::system_error&) {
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
