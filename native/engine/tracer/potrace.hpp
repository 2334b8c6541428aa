#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/tracer/child_process.hpp"

namespace lumiplot {

// Runs the potrace that ships beside the executable on the BMP at raster_path, writing SVG
// to svg_path with the fixed tracing options. Failure texts are whole messages. A stop kills
// it (see run_to_completion).
Result<ChildOutput> run_potrace(const std::string& raster_path, const std::string& svg_path,
                                std::stop_token stop = {});

}  // namespace lumiplot
