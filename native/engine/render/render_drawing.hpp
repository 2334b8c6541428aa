#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "engine/common/result.hpp"
#include "engine/render/coverage_image.hpp"
#include "engine/render/path_data.hpp"
#include "engine/render/svg_document.hpp"

namespace lumiplot {

// What the renderer learned of a cleaned traced SVG without keeping its geometry: its own size
// in CSS pixels (width/height attributes, pt -> px x 4/3; the viewBox where they are missing),
// and its first path's fill colour (each path may have its own). Fails with a message for anything
// it does not draw exactly as a browser would (elements other than svg/metadata/title/desc/g/path,
// strokes, styles, opacity, unknown attributes, arcs, entities...): the caller then shows the SVG
// itself. The path data's grammar is only checked by render_drawing.
struct DrawingFacts {
    double width = 0, height = 0;
    FillColour fill;
};
// Each part of the text read past is told of as passed.
Result<DrawingFacts> drawing_facts(std::string_view svg, const PassedText& passed = {});

// Renders the drawing scaled to exactly width x height pixels, as a browser draws the SVG in a
// box of that size (viewBox, preserveAspectRatio, transforms, nonzero/evenodd fill), in its
// fill colour, or in colour where paths have fills of their own (CoverageImage::colour). What it
// renders, drawing_facts accepts: it needs no check before it. Parses the text on every call (no
// geometry is kept: the text can be 60 MB), a long path in chunks on threads; a stop through the
// token ends it early with a failure. Each part of the text read past is told of as passed. With
// BoxFit::fill, a box of the drawing's shape rounded to whole pixels is filled edge to edge (see
// viewport_transform).
Result<CoverageImage> render_drawing(std::string_view svg, std::uint32_t width,
                                     std::uint32_t height, std::stop_token stop = {},
                                     const PassedText& passed = {}, BoxFit fit = BoxFit::as_svg);

}  // namespace lumiplot
