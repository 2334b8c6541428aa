#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "engine/conversion/conversion_failure.hpp"
#include "engine/conversion/conversion_watch.hpp"
#include "engine/conversion/drawing_file.hpp"
#include "engine/conversion/trace_options.hpp"
#include "engine/conversion/workspace.hpp"

namespace lumiplot {

// The two temporary files of one conversion, inside the private directory it holds.
struct ConversionPaths {
    WorkspaceLease workspace;
    std::string raster_path;
    std::string svg_path;
    // The image's own size, which a drawing of the image's size declares.
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
};

// A stop requested through the token, from any thread, ends the steps below early: they check
// it between their parts, it kills a running tracer, and a stopped step fails with
// conversion_cancelled after deleting both files (any other failure leaves them).

// The options' defaults are the fixed conversion; each step below reads those it concerns.

// Decodes the image, enlarges it (three times unless the options say otherwise) with Lanczos-3
// and writes the BMP for the tracer, black where the options' threshold puts ink.
Result<ConversionPaths> prepare_raster(const std::string& image_path, std::stop_token stop = {},
                                       const ConversionWatch& watch = {},
                                       const TraceOptions& options = {});

// The most memory a conversion's tracer may take, in bytes; unset: what the system has
// available when the tracer starts, less a reserve (default_tracer_memory).
using TracerMemory = std::optional<std::uint64_t>;

// Runs the tracer on the BMP and returns its cleaned SVG; a tracer that reached its memory
// ceiling on the fast heap runs once more on the system's, which takes less (run_potrace).
// Deletes both files on success only, or when stopped, or when the tracer reached its memory
// ceiling (nothing is left of a conversion that cannot succeed). A stop kills the running
// tracer, and is heeded until the SVG is returned.
Result<std::string> trace_raster(const ConversionPaths& paths, std::stop_token stop = {},
                                 TracerMemory memory = {}, const ConversionWatch& watch = {},
                                 const TraceOptions& options = {});

// The whole conversion: the SVG text of a tracing of the image, or the message of the first
// step that failed. The watch hears each step's progress and when the raster is written.
// In colour or pixel by pixel (options.mode), the drawing is made from the image itself (see
// trace_in_colour and pixel_art_drawing).
Result<std::string> vectorize(const std::string& image_path, std::stop_token stop = {},
                              TracerMemory memory = {}, const ConversionWatch& watch = {},
                              const TraceOptions& options = {});

// The same conversion, its drawing left in the tracer's file, out of memory: for a caller that
// shows a drawing of tens of megabytes without holding its text. The same text, byte for byte
// (a drawing of the image's size is read whole to change its size, then kept the same way).
Result<DrawingFile> vectorize_to_file(const std::string& image_path, std::stop_token stop = {},
                                      TracerMemory memory = {}, const ConversionWatch& watch = {},
                                      const TraceOptions& options = {});

}  // namespace lumiplot
