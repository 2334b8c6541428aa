/*
 * Words the tracer's failures for the user, from its own output, the signal that ended it or the
 * memory it was allowed.
 */
#include "engine/conversion/tracer_failures.hpp"

#include <cstring>

#include "engine/conversion/conversion_failure.hpp"
#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot {

std::string too_detailed(const std::optional<std::uint64_t>& ceiling) {
    // This start is what failure_kind recognises as tracer_failed.
    std::string message = std::string(tracer_failure_start) +
                          "the image is too detailed to trace in the memory available";
    if (ceiling) {
        message += " (" + describe_memory(*ceiling) + ")";
    }
    return message;
}

std::string tracer_failure(const ChildOutput& output) {
    if (output.standard_error.empty() && output.terminating_signal) {
        const int signal = *output.terminating_signal;
        // Null for a number the C library does not know; signal 9 gives "terminated by signal 9
        // (Killed)".
        const char* description = ::sigdescr_np(signal);
        return "terminated by signal " + std::to_string(signal) + " (" +
               (description != nullptr ? description : "unknown signal") + ")";
    }
    return output.standard_error;
}

}  // namespace lumiplot
