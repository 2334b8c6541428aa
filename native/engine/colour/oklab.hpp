#pragma once

#include <cstdint>

namespace lumiplot {

// A colour in OKLab: lightness and two opponent axes, where a distance is about as visible
// anywhere in the space.
struct Oklab {
    float l = 0, a = 0, b = 0;
};

struct Rgb8 {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb8&) const = default;
};

Oklab oklab_of(Rgb8 colour);
// The nearest 8-bit sRGB colour, out-of-gamut values clamped.
Rgb8 rgb8_of(Oklab colour);

inline float squared_distance(const Oklab& x, const Oklab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

}  // namespace lumiplot
