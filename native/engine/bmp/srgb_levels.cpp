/*
 * Finds the 8-bit sRGB level of a linear sample by binary search in a threshold table, which the
 * first call builds and later calls share.
 */
#include "engine/bmp/srgb_levels.hpp"

#include <cmath>

namespace lumiplot {

const SrgbThresholds& srgb_level_thresholds() {
    static const SrgbThresholds thresholds = [] {
        SrgbThresholds linear{};
        for (std::size_t n = 0; n < linear.size(); ++n) {
            const double encoded = (static_cast<double>(n) + 0.5) / 255;
            linear[n] = static_cast<float>(
                encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
        }
        return linear;
    }();
    return thresholds;
}

std::uint8_t srgb_level(float linear) {
    const SrgbThresholds& thresholds = srgb_level_thresholds();
    unsigned level = 0;
    for (unsigned step = 128; step > 0; step /= 2) {
        // The steps add up to 255, so the index never passes 254, the last entry, reached with
        // level 254 and step 1.
        if (linear >= thresholds[level + step - 1]) {
            level += step;
        }
    }
    return static_cast<std::uint8_t>(level);
}

}  // namespace lumiplot
