#include "engine/tracer/potrace.hpp"

#include <array>
#include <utility>
#include <vector>

#include "engine/tracer/executable_directory.hpp"
#include "engine/tracer/fast_heap.hpp"

namespace lumiplot {

Result<ChildOutput> run_potrace(const std::string& raster_path, const std::string& svg_path,
                                std::stop_token stop, std::optional<std::uint64_t> memory_ceiling,
                                TracerHeap heap) {
    const auto directory = executable_directory();
    if (!directory) {
        return failure("Failed to find potrace sidecar: " + directory.error());
    }
    const std::string program = *directory + "/potrace";
    const std::array<std::string, 11> arguments{
        raster_path,      "-s",   "-o",     svg_path, "--turdsize", "30", "--alphamax", "0.8",
        "--opttolerance", "0.05", "--flat",
    };
    const std::vector<std::string> environment =
        heap == TracerHeap::fast ? fast_heap_environment() : std::vector<std::string>{};
    auto output =
        run_to_completion(program, arguments, std::move(stop), memory_ceiling, environment);
    if (!output) {
        return failure("Failed to run potrace: " + output.error());
    }
    return output;
}

bool potrace_ran_out_of_memory(const ChildOutput& output) {
    return output.exit_code != 0 &&
           output.standard_error.find(": Cannot allocate memory") != std::string::npos;
}

}  // namespace lumiplot
