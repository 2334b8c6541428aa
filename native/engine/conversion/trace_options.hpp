#pragma once

#include <optional>

namespace lumiplot {

// How the drawing is made of the image.
enum class TraceMode {
    black_and_white,  // one layer: the ink below the threshold
    colour,           // stacked layers, one per colour of the image's palette
    pixels,           // every pixel an exact square, no tracer
};

// What size the drawing declares.
enum class DrawingSize {
    traced,  // the enlarged raster's, in points, as potrace writes it
    image,   // the image's own, so that at 100 % it covers the image's pixels
};

// The grey level, on the tracer's scale from 0 to 1, below which the enlarged image is ink:
// white where red, green and blue sum to more than three times this of 255.
inline constexpr double default_threshold = 0.5;

// One set of tracing options for the engine, lumiplot-trace and the window. Every member at
// its default is the fixed conversion: the same bytes of every drawing.
struct TraceOptions {
    TraceMode mode = TraceMode::black_and_white;

    // Black and white: the cut-off, or chosen from the image's histogram.
    double threshold = default_threshold;
    bool auto_threshold = false;
    // The cut-off follows the local background, for scans with uneven light.
    bool local_threshold = false;
    // Traces the light parts instead of the dark ones.
    bool invert = false;

    // Colour: how many colours; unset: chosen from the image.
    std::optional<unsigned> colours;

    // potrace's own options, on the raster it traces; unset: the mode's default.
    std::optional<unsigned> turdsize;
    double alphamax = 0.8;
    double opttolerance = 0.05;

    // How many times the image is enlarged before it is traced (1, 2 or 3); unset: the mode's
    // default.
    std::optional<unsigned> scale;
    DrawingSize size = DrawingSize::traced;
};

// What the unset members mean in the options' mode.
unsigned effective_scale(const TraceOptions& options);
unsigned effective_turdsize(const TraceOptions& options);

}  // namespace lumiplot
