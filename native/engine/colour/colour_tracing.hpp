#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/colour/oklab.hpp"
#include "engine/common/result.hpp"
#include "engine/conversion/conversion_watch.hpp"
#include "engine/conversion/trace_options.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// Traces the image in colour: its palette (choose_palette, options.colours), one stacked layer
// per colour written as a 1-bit raster (write_layer_rasters) in the directory, each layer traced
// by its own potrace, as many at once as the process has cores, within the memory ceiling shared
// out between them (unset: default_tracer_memory). The drawing is one SVG in potrace's form:
// its header, then one path per colour that has any, filled with the colour, the bottom layer
// first. A stop kills every tracer and deletes every file, failing with conversion_cancelled; a
// tracer that reached its ceiling fails the whole with the message of a drawing too detailed.
// Progress covers every layer: enlarging (the rasters), tracing, finishing.
Result<std::string> trace_in_colour(const Image& image, const TraceOptions& options,
                                    const std::string& directory, std::stop_token stop = {},
                                    std::optional<std::uint64_t> memory = {},
                                    const ConversionWatch& watch = {});

// The layers' cleaned SVGs as one drawing: the first one's header (its group's fill left to
// the paths), then each layer's paths with its fill, in order.
Result<std::string> merge_layer_drawings(const std::vector<std::string>& layers,
                                         const std::vector<Rgb8>& fills);

}  // namespace lumiplot
