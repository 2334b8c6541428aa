/*
 * Estimates how light the paper is across an image and turns that into a cut-off for each raster
 * pixel. estimate does the work once: it gathers ink sums cell by cell, takes a high rank of each
 * as the paper level, spreads and smooths the levels, and stores where each raster column falls
 * between cells. ink_limits then only reads that state, blending four levels per pixel, so it can
 * be called for the rows in any order.
 */
#include "engine/threshold/local_background.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/threshold/ink_sums.hpp"

namespace lumiplot {

namespace {

// About this many cells along the image's longer side, each wide enough to hold paper beside a
// letter's strokes and small enough to follow a shadow.
constexpr std::uint32_t cells_along = 32;
constexpr std::uint32_t smallest_cell = 8;
constexpr std::uint32_t largest_cell = 64;
// The share of a cell's pixels darker than its paper level: text covers less than this.
constexpr double paper_rank = 0.9;

// The cell's side in image pixels: a longer side of 1600 gives 50, one of 200 gives 6, raised to
// 8, and one of 4000 gives 125, lowered to 64, so a large image has more than 32 cells along it.
std::uint32_t cell_size(const Image& image) {
    const std::uint32_t longer = std::max(image.width(), image.height());
    return std::clamp(longer / cells_along, smallest_cell, largest_cell);
}

// Each value replaced by what combine makes of it and its eight neighbours (those inside).
template <class Combine>
std::vector<float> over_neighbours(const std::vector<float>& levels, std::uint32_t columns,
                                   std::uint32_t rows, Combine combine) {
    // Results go to a second grid, so that each cell combines its neighbours' old levels. Both
    // grid sides must be at least 1, or the unsigned rows - 1 and columns - 1 would wrap.
    std::vector<float> out(levels.size());
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            std::vector<float> around;
            for (std::uint32_t r = row == 0 ? 0 : row - 1; r <= std::min(row + 1, rows - 1); ++r) {
                for (std::uint32_t c = column == 0 ? 0 : column - 1;
                     c <= std::min(column + 1, columns - 1); ++c) {
                    around.push_back(levels[std::size_t{r} * columns + c]);
                }
            }
            out[std::size_t{row} * columns + column] = combine(around);
        }
    }
    return out;
}

float greatest(const std::vector<float>& values) {
    return *std::ranges::max_element(values);
}

float mean(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) {
        sum += value;
    }
    return sum / static_cast<float>(values.size());
}

// Where a raster pixel's centre falls on the grid, in cells from the first cell's centre,
// within the grid.
float grid_position(std::uint32_t raster_index, std::uint32_t raster_size, std::uint32_t image_size,
                    std::uint32_t cell, std::uint32_t cells) {
    // With cells of 8, raster column 15 of 200 over 100 image pixels has its centre at 7.75, which
    // is 0.47 cells past the first cell's centre. Adding 0.5 also makes the product a double,
    // which 32 bits cannot overflow.
    const double image_position = (raster_index + 0.5) * image_size / raster_size;
    const double position = image_position / cell - 0.5;
    return static_cast<float>(std::clamp(position, 0.0, static_cast<double>(cells - 1)));
}

}  // namespace

Result<LocalBackground> LocalBackground::estimate(const Image& image, bool invert,
                                                  std::uint32_t factor) {
    try {
        LocalBackground background;
        background.image_height_ = image.height();
        background.raster_height_ = image.height() * factor;
        background.cell_ = cell_size(image);
        const std::uint32_t cell = background.cell_;
        // Rounded up, so a partial cell covers the remainder: 100 pixels in cells of 8 make 13
        // columns, the last 4 pixels wide.
        const std::uint32_t columns = std::max<std::uint32_t>(1, (image.width() + cell - 1) / cell);
        const std::uint32_t rows = std::max<std::uint32_t>(1, (image.height() + cell - 1) / cell);
        background.columns_ = columns;
        background.rows_ = rows;

        // Every pixel's sum, a band of cells' rows at a time.
        std::vector<std::vector<std::uint16_t>> cells(columns);
        std::vector<std::uint16_t> sums(image.width());
        std::vector<float> levels(std::size_t{columns} * rows, greatest_ink_sum);
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (auto& values : cells) {
                values.clear();
            }
            const std::uint32_t end = std::min(image.height(), (row + 1) * cell);
            for (std::uint32_t y = row * cell; y < end; ++y) {
                image_ink_sums(image, y, invert, sums.data());
                for (std::uint32_t x = 0; x < image.width(); ++x) {
                    cells[x / cell].push_back(sums[x]);
                }
            }
            for (std::uint32_t column = 0; column < columns; ++column) {
                auto& values = cells[column];
                if (values.empty()) {
                    continue;
                }
                // The values ascend from ink to paper, so the rank sits near the light end: of 64
                // values it is index 56, leaving 7 above it that stray highlights may fill.
                const auto rank =
                    values.begin() + static_cast<std::ptrdiff_t>(paper_rank * (values.size() - 1));
                std::nth_element(values.begin(), rank, values.end());
                levels[std::size_t{row} * columns + column] = *rank;
            }
        }
        const std::uint32_t raster_width = image.width() * factor;
        background.columns_between_.reserve(raster_width);
        for (std::uint32_t x = 0; x < raster_width; ++x) {
            const float position = grid_position(x, raster_width, image.width(), cell, columns);
            // The position is never negative, so the cast rounds down. At the last cell's centre
            // both neighbours are that same cell and the share is 0.
            const auto before = static_cast<std::uint32_t>(position);
            background.columns_between_.push_back(
                {before, std::min(before + 1, columns - 1), position - static_cast<float>(before)});
        }
        // Widening must come before smoothing, or dark cells would pull the mean down. A single
        // row of 300, 700, 720 widens to 700, 720, 720 and smooths to 710, 713.3, 720.
        background.levels_ =
            over_neighbours(over_neighbours(levels, columns, rows, greatest), columns, rows, mean);
        return background;
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    }
}

// Writes one limit per raster column, so out needs room for the image's width times the factor
// given to estimate.
void LocalBackground::ink_limits(std::uint32_t y, double threshold, std::int32_t* out) const {
    const float gy = grid_position(y, raster_height_, image_height_, cell_, rows_);
    const auto above = static_cast<std::uint32_t>(gy);
    const std::uint32_t below = std::min(above + 1, rows_ - 1);
    const float down = gy - static_cast<float>(above);
    const auto share = static_cast<float>(threshold);
    for (std::size_t x = 0; x < columns_between_.size(); ++x) {
        const Between& between = columns_between_[x];
        const float before =
            level_at(between.before, above) * (1 - down) + level_at(between.before, below) * down;
        const float after =
            level_at(between.after, above) * (1 - down) + level_at(between.after, below) * down;
        const float paper = before + (after - before) * between.towards_after;
        // The fraction is dropped: half of a paper level of 765 is 382.5, giving a limit of 382.
        out[x] = static_cast<std::int32_t>(share * paper);
    }
}

}  // namespace lumiplot
