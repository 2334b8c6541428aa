#pragma once

#include <cstdint>
#include <vector>

namespace lumiplot {

// Normalised Lanczos-3 weights along one axis, for every output index: the source indices
// first[i] .. first[i] + count(i) - 1 contribute with weights[offset[i] .. offset[i + 1]).
// Computed once per axis so every pass and every implementation uses the very same floats.
struct AxisWeights {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> offset;
    std::vector<float> weights;

    std::uint32_t count(std::size_t output_index) const {
        return offset[output_index + 1] - offset[output_index];
    }
    const float* of(std::size_t output_index) const {
        return weights.data() + offset[output_index];
    }
};

float lanczos3(float x);

AxisWeights lanczos3_weights(std::uint32_t source_size, std::uint32_t target_size);

}  // namespace lumiplot
