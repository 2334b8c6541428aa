#pragma once

#include <cmath>
#include <cstdint>

namespace lumiplot {

// Brings a filtered value back into its layout's range: integers are clamped, then rounded
// half away from zero; floats are clamped to 0..1 and not rounded.
template <class Sample>
inline Sample to_sample(float value);

template <>
inline std::uint8_t to_sample<std::uint8_t>(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 255.0f ? 255 : static_cast<std::uint8_t>(std::round(value));
}

template <>
inline std::uint16_t to_sample<std::uint16_t>(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 65535.0f ? 65535 : static_cast<std::uint16_t>(std::round(value));
}

template <>
inline float to_sample<float>(float value) {
    if (value < 0.0f) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

}  // namespace lumiplot
