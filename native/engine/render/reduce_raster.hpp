#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <utility>

#include "engine/common/result.hpp"
#include "engine/render/coverage_image.hpp"

namespace lumiplot {

// The 1-bit BMP the tracer reads (as bmp/ writes it for the bilevel raster), reduced by area
// (box filter) to width x height; coverage = share of black pixels. The bytes are the whole
// file. A 24-bit BMP (the image a colour conversion shows while it traces) is reduced the same
// way into the image's colour (CoverageImage::colour), fully covered. Fails on anything else.
Result<CoverageImage> reduce_bilevel_raster(std::span<const std::uint8_t> bmp_file,
                                            std::uint32_t width, std::uint32_t height,
                                            std::stop_token stop = {});

// The raster's own pixel size, read from its header.
Result<std::pair<std::uint32_t, std::uint32_t>> bilevel_raster_size(
    std::span<const std::uint8_t> bmp_file);

}  // namespace lumiplot
