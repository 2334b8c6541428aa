#pragma once

#include <cstdint>
#include <vector>

namespace lumiplot {

struct FillColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const FillColour&) const = default;
};

// How much of each pixel the drawing (or the raster's black) covers: 0 nothing, 255 all.
struct CoverageImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;  // row-major, top row first, width * height bytes
    FillColour fill;                     // what full coverage shows: the drawing's own fill
    // A drawing of several fills: each pixel's colour on white, red, green and blue, top row
    // first; empty where the coverage and the one fill tell it all.
    std::vector<std::uint8_t> colour;
};

// A BMP file in memory (8-bit, 256-entry palette from white at coverage 0 to the image's fill at
// coverage 255, rows bottom-up; 24-bit for an image in colour) that a web view shows as it is.
std::vector<std::uint8_t> coverage_bmp(const CoverageImage& image);

}  // namespace lumiplot
