#pragma once

#include <cstdint>
#include <vector>

namespace lumiplot {

// Signed area accumulation of a filled outline: every line adds to the cells it crosses the
// area it covers to their right in that row and the rest of its height to the next cell; a
// running sum along a row then gives each pixel's winding-weighted coverage. Nothing of the
// outline is kept, and the contributions of different lines simply add, so parts of one outline
// can be accumulated apart and summed.
class CoverageAccumulator {
  public:
    CoverageAccumulator(std::uint32_t width, std::uint32_t height);

    // A line in device pixels (y down); what lies outside the image is clipped exactly: the part
    // left of it still counts as crossing the left edge.
    void add_line(double x0, double y0, double x1, double y1);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Row y's cells: width + 2 of them (lines on the right edge land past the last pixel).
    float* row(std::uint32_t y) { return cells_.data() + std::size_t{y} * stride_; }
    const float* row(std::uint32_t y) const { return cells_.data() + std::size_t{y} * stride_; }
    std::uint32_t stride() const { return stride_; }

  private:
    void add_clipped_line(float x0, float y0, float x1, float y1);

    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t stride_;
    std::vector<float> cells_;
};

enum class FillRule : std::uint8_t { nonzero, evenodd };

// Adds the cells of rows [first, last) of every other accumulator into the first one's.
void sum_accumulators(std::vector<CoverageAccumulator>& parts, std::uint32_t first,
                      std::uint32_t last);

// Rows [first, last) of the accumulated outline as coverage 0..1 (running sums, the fill rule).
void resolve_rows(const CoverageAccumulator& sums, FillRule rule, std::uint32_t first,
                  std::uint32_t last, float* coverage);

}  // namespace lumiplot
