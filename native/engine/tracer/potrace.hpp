#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/tracer/child_process.hpp"

namespace lumiplot {

// Runs the potrace that ships beside the executable on the BMP at raster_path, writing SVG
// to svg_path with the fixed tracing options. Failure texts are whole messages.
Result<ChildOutput> run_potrace(const std::string& raster_path, const std::string& svg_path);

}  // namespace lumiplot
