#pragma once

#include "shell/command.hpp"

namespace lumiplot {

// The page's commands for the tracing options beside the drawing.

// Answers the options the window last used, as the page names them (page_trace_options).
void remembered_trace_options(shell::CommandCall call);

// Keeps the call's `options` for the next window, or refuses them in lumiplot-trace's words.
void remember_trace_options(shell::CommandCall call);

// Stops every conversion under way: the page traces anew with other options, and what it traced
// with the ones before is no longer wanted.
void cancel_conversions_command(shell::CommandCall call);

}  // namespace lumiplot
