#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"
#include "engine/render/render_drawing.hpp"

namespace lumiplot {

// The image a drawing was traced from, shown in the drawing's place: the image laid in the
// drawing's box edge to edge, and the part of it the viewport shows, in a picture of width x
// height pixels. Where several of the image's pixels fall in one of the picture's they are
// averaged; where one covers several it is repeated, so that enlarged it shows as the square it
// is. Transparency shows the white the drawing is shown on. A 24-bit BMP file in memory.
Result<std::vector<std::uint8_t>> image_picture(const Image& image, std::uint32_t width,
                                                std::uint32_t height,
                                                const DrawingViewport& viewport,
                                                std::stop_token stop = {});

}  // namespace lumiplot
