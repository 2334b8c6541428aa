/*
 * Converts 8-bit sRGB colours to Oklab and back. oklab_of decodes the channels to linear light,
 * mixes them, takes cube roots and mixes again; rgb8_of undoes those steps in reverse order and
 * encodes the result.
 */
#include "engine/colour/oklab.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumiplot {

namespace {

// The sRGB curve's linear light of each 8-bit level.
const std::array<float, 256>& linear_levels() {
    // Filled on the first call, and only once even when several threads arrive together.
    static const std::array<float, 256> levels = [] {
        std::array<float, 256> table{};
        for (int level = 0; level < 256; ++level) {
            const double encoded = level / 255.0;
            table[level] = static_cast<float>(
                encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
        }
        return table;
    }();
    return levels;
}

// Oklab values can lie outside what sRGB holds, so the input is clamped first. Linear 0.5 encodes
// to about 0.7354, which is level 188.
std::uint8_t encoded_level(float linear) {
    const double clamped = std::clamp<double>(linear, 0.0, 1.0);
    const double encoded =
        clamped <= 0.0031308 ? clamped * 12.92 : 1.055 * std::pow(clamped, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(encoded * 255.0));
}

}  // namespace

// White has all three roots near 1, giving l near 1 and a and b near 0.
Oklab oklab_of(Rgb8 colour) {
    const auto& linear = linear_levels();
    const float r = linear[colour.red], g = linear[colour.green], b = linear[colour.blue];
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

Rgb8 rgb8_of(Oklab colour) {
    const float l0 = colour.l + 0.3963377774f * colour.a + 0.2158037573f * colour.b;
    const float m0 = colour.l - 0.1055613458f * colour.a - 0.0638541728f * colour.b;
    const float s0 = colour.l - 0.0894841775f * colour.a - 1.2914855480f * colour.b;
    // Cubing undoes the cube roots and keeps the sign of negative values.
    const float l = l0 * l0 * l0, m = m0 * m0 * m0, s = s0 * s0 * s0;
    return {encoded_level(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
            encoded_level(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
            encoded_level(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s)};
}

}  // namespace lumiplot
