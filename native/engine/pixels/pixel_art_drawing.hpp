#pragma once

#include <cstdint>
#include <string>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// The most pixels drawn as squares: every run of a row costs up to about 25 bytes, so a larger
// image of noisy pixels would make a drawing of hundreds of megabytes.
inline constexpr std::uint64_t most_pixel_art_pixels = std::uint64_t{1} << 22;

// Every pixel of the image as an exact square of one unit, no tracer and no enlargement: one
// path per colour (the most pixels first, at the bottom), each row's runs of that colour one
// rectangle; pixels with alpha below one half are left out. The root declares the image's own
// size, in points (as potrace declares its raster's) or, when in_pixels, in pixels. Fails for an
// image of more than most_pixel_art_pixels pixels.
Result<std::string> pixel_art_drawing(const Image& image, bool in_pixels = false);

}  // namespace lumiplot
