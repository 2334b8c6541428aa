#pragma once

#include <cstdint>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

inline constexpr std::uint32_t enlargement_factor = 3;

// Separable Lanczos-3 to three times the width and height, vertical pass first, in the
// source's own layout. The plain version that every faster path must match bit for bit.
Result<Image> enlarge_reference(const Image& source);

}  // namespace lumiplot
