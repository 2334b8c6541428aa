#pragma once

#include <cstddef>
#include <cstdint>

namespace lumiplot {

// The vector kernels of the banded enlargement. Each is compiled for every instruction set the
// build supports and picks the best one the running CPU has. Every sum is formed exactly as the
// reference does it: zero, then each product added in tap order.

// Rows are padded to a multiple of this many floats, the widest vector any kernel uses.
inline constexpr std::size_t kernel_lane_padding = 16;

// One output row of the vertical pass: out[i] = sum over taps t of rows[t][i] * weights[t].
struct VerticalTaps {
    const float* const* rows;
    const float* weights;
    std::uint32_t taps;
    float* out;
};

// Neighbouring output rows share most of their source rows, so they are filled together, a
// vector of each at a time, while those source rows are in the first-level cache. count is a
// multiple of kernel_lane_padding.
void vertical_rows(const VerticalTaps* outputs, std::size_t output_count, std::size_t count);

// Outputs 3k, 3k + 1 and 3k + 2 of every plane, for k from k_begin on, where each of the three
// takes the seven source columns k - 3 .. k + 3. The weight of phase p and tap t for k is
// phase_weights[(p * 7 + t) * weight_stride + k]. Stops before k_end; returns the first k it
// did not do (fewer than one vector's worth are left to the caller).
std::size_t horizontal_interior(const float* const* in_planes, float* const* out_planes,
                                int channels, const float* phase_weights, std::size_t weight_stride,
                                std::size_t k_begin, std::size_t k_end);

}  // namespace lumiplot
