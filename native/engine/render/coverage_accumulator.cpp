/*
 * Computes how much of each pixel an outline covers by accumulating signed areas. add_line clips
 * an edge to the image, and add_clipped_line spreads the edge's height in a row, signed by its
 * direction, over cells so that their running sum from the left is the winding at each pixel.
 * Accumulators filled separately are added into the first by sum_accumulators, which has to happen
 * before resolve_rows forms the running sums and applies the fill rule. Those two take a range of
 * rows, with last excluded.
 */
#include "engine/render/coverage_accumulator.hpp"

#include <algorithm>
#include <cmath>

namespace lumiplot {

// Two cells more than the width, because a line touching the right edge at x = width writes to
// cells width and width + 1.
CoverageAccumulator::CoverageAccumulator(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      stride_(width + 2),
      cells_(std::size_t{width + 2} * height, 0.0f) {}

void CoverageAccumulator::add_line(double x0, double y0, double x1, double y1) {
    if (!(y0 != y1)) {
        return;  // horizontal, or not a number
    }
    const double height = height_;
    if ((y0 <= 0 && y1 <= 0) || (y0 >= height && y1 >= height)) {
        return;
    }
    // Clip to the rows first so that the x of the ends is the x where rows are entered.
    if (y0 < 0 || y1 < 0 || y0 > height || y1 > height) {
        // The slope comes from the unclipped ends and serves both. A line from (0, -2) to (4, 2)
        // has slope 1, so its first end moves to (2, 0).
        const double dxdy = (x1 - x0) / (y1 - y0);
        auto clamp_end = [&](double& x, double& y) {
            if (y < 0) {
                x += (0 - y) * dxdy;
                y = 0;
            } else if (y > height) {
                x += (height - y) * dxdy;
                y = height;
            }
        };
        clamp_end(x0, y0);
        clamp_end(x1, y1);
        if (y0 == y1) {
            return;
        }
    }
    const double width = width_;
    if (x0 >= width && x1 >= width) {
        return;  // right of the image: it changes no pixel
    }
    // A line left of the image still changes the winding of the pixels to its right, so its height
    // is kept on the left edge.
    if (x0 <= 0 && x1 <= 0) {
        add_clipped_line(0, float(y0), 0, float(y1));
        return;
    }
    // Split where the line crosses the left or right edge; the parts outside become vertical
    // lines on the edge (the right one changes nothing and is dropped).
    double xs[4] = {x0, 0, 0, x1};
    double ys[4] = {y0, 0, 0, y1};
    int count = 1;
    // Infinite for a vertical line, but such a line crosses neither edge, so the value is then not
    // used.
    const double dydx = (y1 - y0) / (x1 - x0);
    double crossings[2];
    int crossing_count = 0;
    for (const double edge : {0.0, width}) {
        if ((x0 < edge && x1 > edge) || (x0 > edge && x1 < edge)) {
            crossings[crossing_count++] = edge;
        }
    }
    // The edges were tested from left to right; a line running leftwards meets them the other way
    // round, and the points must follow the line.
    if (crossing_count == 2 && x0 > x1) {
        std::swap(crossings[0], crossings[1]);
    }
    for (int index = 0; index < crossing_count; ++index) {
        xs[count] = crossings[index];
        ys[count] = y0 + (crossings[index] - x0) * dydx;
        ++count;
    }
    xs[count] = x1;
    ys[count] = y1;
    for (int index = 0; index < count; ++index) {
        // With width 10, a line from (-5, 0) to (15, 4) is cut at y = 1 and y = 3. Clamping makes
        // the first piece vertical at 0, the second runs from 0 to 10, and the third lies on the
        // right edge and is skipped.
        const double xa = std::clamp(xs[index], 0.0, width);
        const double xb = std::clamp(xs[index + 1], 0.0, width);
        if (xa == width && xb == width) {
            continue;
        }
        add_clipped_line(float(xa), float(ys[index]), float(xb), float(ys[index + 1]));
    }
}

// The line lies within [0, width] x [0, height].
void CoverageAccumulator::add_clipped_line(float x0, float y0, float x1, float y1) {
    if (y0 == y1) {
        return;
    }
    float direction = 1.0f;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        direction = -1.0f;
    }
    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0;
    const auto first_row = static_cast<std::uint32_t>(y0);
    const auto end_row = std::min(height_, static_cast<std::uint32_t>(std::ceil(y1)));
    const float right = float(width_);
    for (std::uint32_t y = first_row; y < end_row; ++y) {
        float* cells = row(y);
        const float dy = std::min(float(y + 1), y1) - std::max(float(y), y0);
        // Clamped because rounding in the repeated steps could carry x just outside the row's
        // cells.
        const float x_next = std::clamp(x + dxdy * dy, 0.0f, right);
        const float d = dy * direction;
        const float left_x = std::min(x, x_next);
        const float right_x = std::max(x, x_next);
        const float left_floor = std::floor(left_x);
        const auto left_cell = static_cast<std::uint32_t>(left_floor);
        const float right_ceil = std::ceil(right_x);
        const auto right_cell = static_cast<std::uint32_t>(right_ceil);
        if (right_cell <= left_cell + 1) {
            // Within one pixel: the share right of the line's middle goes on.
            const float middle = 0.5f * (x + x_next) - left_floor;
            cells[left_cell] += d - d * middle;
            cells[left_cell + 1] += d * middle;
        } else {
            const float inverse_span = 1.0f / (right_x - left_x);
            const float left_fraction = left_x - left_floor;
            // The part of the first pixel right of the line is a triangle, and the last pixel
            // lacks a similar one, last_area.
            const float first_area =
                0.5f * inverse_span * (1.0f - left_fraction) * (1.0f - left_fraction);
            const float right_fraction = right_x - right_ceil + 1.0f;
            const float last_area = 0.5f * inverse_span * right_fraction * right_fraction;
            cells[left_cell] += d * first_area;
            if (right_cell == left_cell + 2) {
                cells[left_cell + 1] += d * (1.0f - first_area - last_area);
            } else {
                // The running sum wanted at the second pixel; each cell holds the difference from
                // the sum before it. From x = 0.5 to 3.5 with d = 1 the cells get 1/24, 7/24,
                // 8/24, 7/24 and 1/24, which add up to 1.
                const float second_area = inverse_span * (1.5f - left_fraction);
                cells[left_cell + 1] += d * (second_area - first_area);
                for (std::uint32_t cell = left_cell + 2; cell < right_cell - 1; ++cell) {
                    cells[cell] += d * inverse_span;
                }
                const float before_last =
                    second_area + float(right_cell - left_cell - 3) * inverse_span;
                cells[right_cell - 1] += d * (1.0f - before_last - last_area);
            }
            cells[right_cell] += d * last_area;
        }
        x = x_next;
    }
}

void sum_accumulators(std::vector<CoverageAccumulator>& parts, std::uint32_t first,
                      std::uint32_t last) {
    if (parts.size() < 2) {
        return;
    }
    // The parts must all have the size of the first, whose stride is used for each. Only rows
    // first to last of parts[0] are changed.
    const std::uint32_t stride = parts[0].stride();
    for (std::uint32_t y = first; y < last; ++y) {
        float* into = parts[0].row(y);
        for (std::size_t part = 1; part < parts.size(); ++part) {
            const float* from = parts[part].row(y);
            for (std::uint32_t x = 0; x < stride; ++x) {
                into[x] += from[x];
            }
        }
    }
}

void resolve_rows(const CoverageAccumulator& sums, FillRule rule, std::uint32_t first,
                  std::uint32_t last, float* coverage) {
    const std::uint32_t width = sums.width();
    for (std::uint32_t y = first; y < last; ++y) {
        const float* cells = sums.row(y);
        // The output begins at row first, so it needs room for (last - first) x width values.
        float* out = coverage + std::size_t{y - first} * width;
        float winding = 0;
        if (rule == FillRule::nonzero) {
            for (std::uint32_t x = 0; x < width; ++x) {
                winding += cells[x];
                // The absolute value makes both outline directions count alike, and overlaps with
                // a winding beyond 1 stay fully covered.
                out[x] = std::min(1.0f, std::fabs(winding));
            }
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                winding += cells[x];
                // Folds the winding into a wave that is 0 at even and 1 at odd values: 1.25 gives
                // 0.75, and 2 gives 0, a hole.
                const float folded = std::fmod(std::fabs(winding), 2.0f);
                out[x] = folded > 1.0f ? 2.0f - folded : folded;
            }
        }
    }
}

}  // namespace lumiplot
