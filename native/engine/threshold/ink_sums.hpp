#pragma once

#include <cstdint>

#include "engine/image/image.hpp"

namespace lumiplot {

// The largest ink sum: white, three times 255.
inline constexpr int greatest_ink_sum = 3 * 255;

// One row of the image as the tracer's bilevel rule reads it (ink_sum_row), width values.
void image_ink_sums(const Image& image, std::uint32_t y, bool invert, std::uint16_t* out);

}  // namespace lumiplot
