#pragma once

#include <cstdio>

#include "cli/options.hpp"

namespace lumiplot::cli {

// Traces every image into the output directory, options.jobs at a time, going on past
// failures. Failures, progress (when errors is a terminal) and a summary go to errors.
// Returns the exit status: 0 when every image was traced, 1 otherwise.
int run_batch(const Options& options, std::FILE* errors);

// Removes the partial outputs being written, for good: later writes fail. For a stop.
void remove_partial_outputs();

}  // namespace lumiplot::cli
