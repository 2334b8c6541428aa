#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/common/result.hpp"
#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

// The page names the tracing options as lumiplot-trace does, without the dashes, in one object:
// a number or text for those that take a value (`{"threshold": 0.4, "alphamax": "1"}`), true
// or false for the others (`{"invert": true}`). A member left out keeps its default.

// The options so named, or the refusal of the first bad one in lumiplot-trace's words; nothing
// unknown or out of range ever reaches the tracer.
Result<TraceOptions> trace_options_from_page(const nlohmann::json& options);

// Sets the one option so named from its value as the page gives it.
Status set_page_trace_option(TraceOptions& options, const std::string& name,
                             const nlohmann::json& value);

// A value's text as the command line spells it (`0.4`, `auto`, `true`).
std::string page_value_text(const nlohmann::json& value);

// The options as the page names them: every one whose value is set, each flag true or false.
nlohmann::json page_trace_options(const TraceOptions& options);

}  // namespace lumiplot
