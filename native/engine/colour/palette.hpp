#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/colour/oklab.hpp"
#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

inline constexpr unsigned fewest_colours = 2;
inline constexpr unsigned most_colours = 64;
// The most colours that choosing the count from the image gives.
inline constexpr unsigned most_chosen_colours = 16;

struct PaletteColour {
    Rgb8 colour;
    std::uint64_t pixels = 0;  // the image's opaque pixels nearest to it
};

// The colours of the image in the order they are stacked, the bottom first: the lightest at the
// bottom, the darkest on top; none for an image without an opaque pixel
// (alpha of one half or more). Fewer than asked for when the image has fewer.
struct Palette {
    std::vector<PaletteColour> colours;
};

// Chooses the palette by k-means in OKLab, over the image's distinct colours (its opaque pixels
// gathered by colour): seeded one colour at a time with the one farthest from those chosen,
// weighed by its pixels, so that a small but distinct colour (a red dot on a
// white page) gets its own seed, then refined by its pixels, each colour the median of its
// pixels' levels, channel by channel (a flat colour keeps its own). Unset count: the smallest up to
// most_chosen_colours past which another colour no longer lowers the error noticeably.
// libimagequant, the quantizer Debian has, is GPL: a small k-means is written here instead.
Palette choose_palette(const Image& image, std::optional<unsigned> colours = {});

// What a pixel too transparent to draw is classified as.
inline constexpr std::uint8_t no_colour_pixel = 255;

// The nearest palette colour of every 8-bit colour, through a table of 6 bits a channel.
class NearestColour {
  public:
    explicit NearestColour(const Palette& palette);
    std::uint8_t operator()(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
        return table_[(std::size_t{red} >> 2 << 12) | (std::size_t{green} >> 2 << 6) |
                      (std::size_t{blue} >> 2)];
    }

  private:
    std::vector<std::uint8_t> table_;
};

}  // namespace lumiplot
