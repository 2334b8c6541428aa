#pragma once

// A colour channel's bits inside a packed pixel of up to 32 bits, as BMP and DDS describe
// their pixel formats, widened to the full range of the sample that keeps it.

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumiplot {

struct ChannelMask {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;  // 0 when the pixel has no such channel

    // Nothing when the bits are not one run or are wider than widest. Channels wider than a
    // 16-bit sample are scaled down into it.
    static std::optional<ChannelMask> of(std::uint32_t mask, int widest = 16) {
        if (mask == 0) {
            return ChannelMask{};
        }
        const int shift = std::countr_zero(mask);
        const int width = std::popcount(mask);
        if (width != std::countr_one(mask >> shift) || width > widest) {
            return std::nullopt;
        }
        return ChannelMask{mask, shift, width};
    }

    bool wider_than_eight_bits() const { return width > 8; }

    template <class Sample>
    Sample extract(std::uint32_t pixel) const {
        if (width == 0) {
            return 0;
        }
        const std::uint64_t value = (pixel & mask) >> shift;
        const std::uint64_t largest = (std::uint64_t{1} << width) - 1;
        constexpr std::uint64_t full = std::numeric_limits<Sample>::max();
        return static_cast<Sample>((value * full + largest / 2) / largest);
    }
};

}  // namespace lumiplot
