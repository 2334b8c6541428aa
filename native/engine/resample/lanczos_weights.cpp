/*
 * Turns a source and a target length into the filter weights for resampling one axis. For each
 * output index, lanczos3_weights picks a window of source indices, evaluates lanczos3 across it
 * and divides by the sum. The windows lie end to end in one array, with offset marking where each
 * begins. source_size must be at least 1, or the clamp bounds would cross.
 */
#include "engine/resample/lanczos_weights.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumiplot {

namespace {

constexpr float lanczos_support = 3.0f;

float sinc(float t) {
    // The limit at the centre, where the division below would be 0 / 0.
    if (t == 0.0f) {
        return 1.0f;
    }
    const float a = t * std::numbers::pi_v<float>;
    return std::sin(a) / a;
}

}  // namespace

float lanczos3(float x) {
    if (std::abs(x) < lanczos_support) {
        return sinc(x) * sinc(x / lanczos_support);
    }
    return 0.0f;
}

// All arithmetic in 32-bit float, in this order, so results are reproducible bit for bit.
AxisWeights lanczos3_weights(std::uint32_t source_size, std::uint32_t target_size) {
    AxisWeights axis;
    axis.first.reserve(target_size);
    axis.offset.reserve(std::size_t{target_size} + 1);
    axis.weights.reserve(std::size_t{target_size} * 7);
    axis.offset.push_back(0);

    const float ratio = static_cast<float>(source_size) / static_cast<float>(target_size);
    // Shrinking widens the kernel by the ratio (300 to 100 gives support 9); enlarging keeps it at
    // 3.
    const float scale = std::max(ratio, 1.0f);
    const float support = lanczos_support * scale;
    const std::int64_t last = std::int64_t{source_size} - 1;

    for (std::uint32_t out = 0; out < target_size; ++out) {
        const float centre = (static_cast<float>(out) + 0.5f) * ratio;
        const std::int64_t first = std::clamp(
            static_cast<std::int64_t>(std::floor(centre - support)), std::int64_t{0}, last);
        const std::int64_t end = std::clamp(static_cast<std::int64_t>(std::ceil(centre + support)),
                                            first + 1, std::int64_t{source_size});
        // Sample i is centred at i + 0.5. For 100 to 300, out 150 has centre 50.17 and window 47
        // to 53.
        const float shifted_centre = centre - 0.5f;

        const std::size_t start = axis.weights.size();
        float sum = 0.0f;
        for (std::int64_t i = first; i < end; ++i) {
            const float weight = lanczos3((static_cast<float>(i) - shifted_centre) / scale);
            axis.weights.push_back(weight);
            sum += weight;
        }
        // Keeps flat areas at their level, even where an edge cut the window short.
        for (std::size_t k = start; k < axis.weights.size(); ++k) {
            axis.weights[k] /= sum;
        }
        axis.first.push_back(static_cast<std::uint32_t>(first));
        axis.offset.push_back(static_cast<std::uint32_t>(axis.weights.size()));
    }
    return axis;
}

}  // namespace lumiplot
