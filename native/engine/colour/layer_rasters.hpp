#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/colour/palette.hpp"
#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// Layer i of a palette's stack holds the pixels whose nearest colour is colour i or one stacked
// above it (colours are stacked in the palette's order, its first at the bottom): so
// layer 0 is every opaque pixel, and no seam between two colours shows what lies under the
// drawing. Pixels with alpha below one half belong to no layer.
inline bool in_layer(std::uint8_t nearest, std::size_t layer) {
    return nearest != no_colour_pixel && nearest >= layer;
}

// Writes layer i of the palette as a 1-bit BMP at paths[i] (ink black), the image enlarged
// factor times. At its own size: bands of rows spread over the usable cores, each pixel classified
// once into every layer's band, no image-sized intermediate. A stop ends it before the next band
// with the failure "stopped". Progress hears the share of bands begun, from the working threads.
// Enlarged, in the banded pass of enlarge_to_layer_bmps, each enlarged pixel classified as one.
Status write_layer_rasters(const Image& image, const Palette& palette,
                           const std::vector<std::string>& paths, std::uint32_t factor = 1,
                           std::stop_token stop = {},
                           const std::function<void(double)>& progress = {});

}  // namespace lumiplot
