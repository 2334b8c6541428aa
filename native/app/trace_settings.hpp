#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

// The window's tracing options, kept from one session to the next in a small text file, one
// `name = value` a line, named as lumiplot-trace names them. lumiplot-trace never reads it.

// Where the file is: "lumiplot/trace-options" in $XDG_CONFIG_HOME, else in ~/.config; nothing
// where neither is known.
std::optional<std::string> trace_settings_path();

// The options the text keeps. A line that cannot be read, or a value out of range, leaves that
// value at its default: a damaged or hand-edited file never stops the window.
TraceOptions trace_settings_from_text(std::string_view text);

std::string trace_settings_text(const TraceOptions& options);

// The options kept in the file; the defaults where there is none or it cannot be read.
TraceOptions read_trace_settings();

// Keeps the options in the file, making its folder where needed.
Status write_trace_settings(const TraceOptions& options);

}  // namespace lumiplot
