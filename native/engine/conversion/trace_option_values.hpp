#pragma once

#include <span>
#include <string_view>

#include "engine/common/result.hpp"
#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

// The tracing options as users name and write them: lumiplot-trace and the window read the same
// values and refuse a bad one in the same words.

// Their limits, where a front end shows them.
inline constexpr double greatest_alphamax = 1.34;
inline constexpr double greatest_opttolerance = 1.0;
inline constexpr unsigned greatest_turdsize = 1000000;
inline constexpr unsigned fewest_colours = 2;
inline constexpr unsigned most_colours = 64;

struct TraceOptionName {
    std::string_view name;  // as the command line spells it, without its dashes
    bool takes_value;
    std::string_view value_name;  // as the usage shows it, for those that take one
};

// Every tracing option, in the order the usage lists them.
std::span<const TraceOptionName> trace_option_names();

// The option so named, or nothing.
const TraceOptionName* find_trace_option(std::string_view name);

// Sets the option so named from the text of its value (ignored by those that take none). The
// failure is one sentence naming the option, the value given and what it takes, such as
// `--alphamax takes a number from 0 to 1.34, not "round"`.
Status set_trace_option(TraceOptions& options, std::string_view name, std::string_view value);

}  // namespace lumiplot
