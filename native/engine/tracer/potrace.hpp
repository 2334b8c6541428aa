#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/common/result.hpp"
#include "engine/conversion/trace_options.hpp"
#include "engine/tracer/child_process.hpp"

namespace lumiplot {

// Where potrace's memory comes from: jemalloc in huge pages where the system allows
// (fast_heap_environment), or the system's own allocator.
enum class TracerHeap { fast, system };

// Runs the potrace that ships beside the executable on the BMP at raster_path, writing SVG
// to svg_path with the options' turdsize, alphamax and opttolerance. Failure texts are whole
// messages. A stop kills it; a memory ceiling bounds its address space (see run_to_completion).
// With a progress callback, potrace also reports how far it is (from the thread that waits for it);
// its progress bar is then left out of its standard error.
Result<ChildOutput> run_potrace(const std::string& raster_path, const std::string& svg_path,
                                std::stop_token stop = {},
                                std::optional<std::uint64_t> memory_ceiling = {},
                                std::function<void(double done)> progress = {},
                                TracerHeap heap = TracerHeap::fast,
                                const TraceOptions& options = {});

// Whether potrace ended because an allocation failed: it then says "FILE: Cannot allocate
// memory" (it runs in the C locale).
bool potrace_ran_out_of_memory(const ChildOutput& output);

}  // namespace lumiplot
