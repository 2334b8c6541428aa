#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// The level of the paper around each part of the image, for a page lit unevenly: on a coarse
// grid of cells scaled to the image, each the light end of its pixels' ink sums, widened over
// its neighbours (a cell inside a large letter takes the paper beside it) and smoothed. The
// enlarged raster reads it between the cells' centres, so its cut-off follows the light.
class LocalBackground {
  public:
    // For the raster that enlarges the image factor times.
    static Result<LocalBackground> estimate(const Image& image, bool invert, std::uint32_t factor);

    // Each pixel's ink limit (as BilevelCut reads it) in row y of that raster: the threshold's
    // share of the paper's level there.
    void ink_limits(std::uint32_t y, double threshold, std::int32_t* out) const;

  private:
    float level_at(std::uint32_t column, std::uint32_t row) const {
        return levels_[std::size_t{row} * columns_ + column];
    }

    // Where a raster pixel's centre falls between two cells' centres along one side.
    struct Between {
        std::uint32_t before;
        std::uint32_t after;
        float towards_after;
    };

    std::uint32_t image_height_ = 0;
    std::uint32_t raster_height_ = 0;
    std::vector<Between> columns_between_;  // for every raster column
    std::uint32_t cell_ = 1;
    std::uint32_t columns_ = 0;
    std::uint32_t rows_ = 0;
    std::vector<float> levels_;
};

}  // namespace lumiplot
