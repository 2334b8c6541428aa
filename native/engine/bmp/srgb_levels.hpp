#pragma once

// Float samples hold linear light, and viewers show them encoded with the sRGB curve; the BMP
// holds those encoded 8-bit levels. The plain writer and the vector encoder both take a level
// from this one table, so that they agree to the byte.

#include <array>
#include <cstdint>

namespace lumiplot {

// Entry n is the least linear value whose encoded level is n + 1 or more: the linear light of
// the encoded value (n + 0.5) / 255. The level of a sample is the number of entries it reaches,
// found by halving steps of 128, 64, ..., 1; so values below 0 and NaN give 0, values of 1 and
// more give 255.
using SrgbThresholds = std::array<float, 255>;
const SrgbThresholds& srgb_level_thresholds();

std::uint8_t srgb_level(float linear);

}  // namespace lumiplot
