#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/conversion/workspace.hpp"

namespace lumiplot {

// The two temporary files of one conversion, inside the private directory it holds.
struct ConversionPaths {
    WorkspaceLease workspace;
    std::string raster_path;
    std::string svg_path;
};

// Decodes the image, enlarges it three times with Lanczos-3 and writes the BMP for the tracer.
Result<ConversionPaths> prepare_raster(const std::string& image_path);

// Runs the tracer on the BMP and returns its cleaned SVG; deletes both files on success only.
Result<std::string> trace_raster(const ConversionPaths& paths);

// The whole conversion: the SVG text of a tracing of the image, or the message of the first
// step that failed.
Result<std::string> vectorize(const std::string& image_path);

}  // namespace lumiplot
