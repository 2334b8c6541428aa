#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/render/coverage_accumulator.hpp"
#include "engine/render/coverage_image.hpp"
#include "engine/render/path_data.hpp"

namespace lumiplot {

// One path element: its data (a view into the text) and the transform from its user space to
// the root's, with the fill rule it inherits.
struct DrawnPath {
    std::string_view data;
    Affine transform;
    FillRule rule = FillRule::nonzero;
    FillColour fill;
};

struct ViewBox {
    double x = 0, y = 0, width = 0, height = 0;
};

// preserveAspectRatio: where the viewBox goes in the box (0, 0.5 or 1 of the free room) and
// whether it fills the box (slice) or fits in it (meet); stretch for "none".
struct AspectRatio {
    bool stretch = false;
    double align_x = 0.5, align_y = 0.5;
    bool slice = false;
};

// The skeleton of an SVG: everything but the path data's geometry.
struct DrawingDocument {
    double width = 0, height = 0;  // CSS pixels
    ViewBox view_box;
    AspectRatio aspect;
    FillColour fill;               // the first path's
    bool one_fill = true;          // every path filled with that colour
    std::vector<DrawnPath> paths;  // in drawing order; those filled with "none" left out
};

// Reads the skeleton with a strict scanner: it fails on whatever it would not draw exactly as
// a browser does, path data aside (see check_path_characters).
// Each path's data is told of as passed once read past.
Result<DrawingDocument> read_drawing_document(std::string_view svg, const PassedText& passed = {});

// How the drawing takes its box: as a browser fits the SVG in it, or filling it edge to edge
// where the box is the drawing's own shape rounded to whole pixels (each side within a pixel
// of the fitted drawing's), so that no sliver of the box is left empty along one edge.
enum class BoxFit { as_svg, fill };

// The transform from the root's user space to a box of this many device pixels.
Affine viewport_transform(const DrawingDocument& document, std::uint32_t width,
                          std::uint32_t height, BoxFit fit = BoxFit::as_svg);

}  // namespace lumiplot
