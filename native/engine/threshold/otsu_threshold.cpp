#include "engine/threshold/otsu_threshold.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "engine/bmp/encode_planar.hpp"
#include "engine/conversion/trace_options.hpp"
#include "engine/threshold/ink_sums.hpp"

namespace lumiplot {

namespace {

using Histogram = std::array<double, greatest_ink_sum + 1>;

// The fixed threshold is kept where it parts the pixels at least this well, as a share of the
// best parting: small anti-aliased text is mostly edge, which pulls the best parting well into
// the paper (to 0.65 for 12-pixel letters) while the drawing was right. A picture lighter or
// darker than the fixed threshold is parted by it hardly at all.
constexpr double kept_share = 0.85;

Histogram histogram_of(const Image& image, bool invert) {
    Histogram counts{};
    std::vector<std::uint16_t> sums(image.width());
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        image_ink_sums(image, y, invert, sums.data());
        for (const std::uint16_t sum : sums) {
            counts[sum] += 1;
        }
    }
    return counts;
}

// Otsu's between-class variance, times the squared pixel count, for ink up to each limit.
std::array<double, greatest_ink_sum + 1> parting(const Histogram& counts) {
    double total = 0;
    double total_weighted = 0;
    for (int level = 0; level <= greatest_ink_sum; ++level) {
        total += counts[level];
        total_weighted += level * counts[level];
    }
    std::array<double, greatest_ink_sum + 1> variance{};
    double ink = 0;
    double ink_weighted = 0;
    for (int limit = 0; limit <= greatest_ink_sum; ++limit) {
        ink += counts[limit];
        ink_weighted += limit * counts[limit];
        const double paper = total - ink;
        if (ink == 0 || paper == 0) {
            continue;
        }
        const double difference = ink_weighted / ink - (total_weighted - ink_weighted) / paper;
        variance[limit] = ink * paper * difference * difference;
    }
    return variance;
}

}  // namespace

double automatic_threshold(const Image& image, bool invert) {
    const auto variance = parting(histogram_of(image, invert));
    // The middle of the best limits: a clean picture parts equally well anywhere in the gap
    // between its ink and its paper.
    int first_best = 0;
    int last_best = 0;
    for (int limit = 0; limit <= greatest_ink_sum; ++limit) {
        if (variance[limit] > variance[first_best]) {
            first_best = limit;
            last_best = limit;
        } else if (variance[limit] == variance[first_best]) {
            last_best = limit;
        }
    }
    const double best = variance[first_best];
    if (best == 0 || variance[ink_sum_limit(default_threshold)] >= kept_share * best) {
        return default_threshold;
    }
    const int limit = (first_best + last_best) / 2;
    return (limit + 0.5) / greatest_ink_sum;
}

}  // namespace lumiplot
