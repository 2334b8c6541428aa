/*
 * Translates tracing options between the page's JSON object and TraceOptions. Inwards, each member
 * is looked up in the engine's table of names and its value turned into command-line text, so that
 * set_trace_option judges it as it would an argument; flags are the exception and must be JSON
 * booleans. Outwards, the object is built so that it can be read back the same way.
 */
#include "app/page_trace_options.hpp"

#include <array>
#include <charconv>
#include <string>

#include "engine/conversion/trace_option_values.hpp"

namespace lumiplot {

namespace {

// The value's text as the command line would have it; JSON's own spelling for any other kind,
// so that the refusal quotes what was sent.
std::string value_text(const nlohmann::json& value) {
    // Taken as it stands, since dump() would put quotes around it.
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        // to_chars writes the shortest text that reads back as the same number, whatever the
        // locale: 0.4 gives `0.4` and 2.0 gives `2`, where dump() would give `2.0`. No double
        // needs more than 24 characters that way, so 32 are enough.
        std::array<char, 32> digits{};
        const double number = value.get<double>();
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
        return std::string(digits.data(), end);
    }
    return value.dump();
}

Status set_flag(TraceOptions& options, const std::string& name, const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return failure("--" + name + " takes true or false, not " + value.dump());
    }
    // False leaves the options as they are: it does not clear a flag that an earlier call has set.
    return value.get<bool>() ? set_trace_option(options, name, "") : Status{};
}

Status set_member(TraceOptions& options, const std::string& name, const nlohmann::json& value) {
    const TraceOptionName* option = find_trace_option(name);
    if (option == nullptr) {
        return failure("unknown tracing option \"" + name + "\"");
    }
    if (!option->takes_value) {
        return set_flag(options, name, value);
    }
    return set_trace_option(options, name, value_text(value));
}

}  // namespace

Status set_page_trace_option(TraceOptions& options, const std::string& name,
                             const nlohmann::json& value) {
    return set_member(options, name, value);
}

std::string page_value_text(const nlohmann::json& value) {
    return value_text(value);
}

Result<TraceOptions> trace_options_from_page(const nlohmann::json& options) {
    if (!options.is_object()) {
        return failure("the tracing options are not an object but " + options.dump());
    }
    TraceOptions traced;
    // Colour first, so that a choice of both colour and pixels is refused whatever the order.
    if (options.contains("colors")) {
        LUMIPLOT_CHECK(set_member(traced, "colors", options.at("colors")));
    }
    for (const auto& [name, value] : options.items()) {
        // Already set above; a second time would be redundant.
        if (name != "colors") {
            LUMIPLOT_CHECK(set_member(traced, name, value));
        }
    }
    return traced;
}

nlohmann::json page_trace_options(const TraceOptions& options) {
    nlohmann::json page = {
        {"threshold",
         options.auto_threshold ? nlohmann::json("auto") : nlohmann::json(options.threshold)},
        {"local-threshold", options.local_threshold},
        {"invert", options.invert},
        {"alphamax", options.alphamax},
        {"opttolerance", options.opttolerance},
        {"size", options.size == DrawingSize::image ? "image" : "traced"},
        {"pixels", options.mode == TraceMode::pixels},
    };
    // Left out while unset, so that reading the object back leaves it unset too instead of fixing
    // a number.
    if (options.turdsize) {
        page["turdsize"] = *options.turdsize;
    }
    if (options.scale) {
        page["scale"] = *options.scale;
    }
    if (options.mode == TraceMode::colour) {
        // Colour without a count is written as "auto"; outside colour mode the member is absent,
        // as its mere presence asks for colour.
        page["colors"] = options.colours ? nlohmann::json(*options.colours) : "auto";
    }
    return page;
}

}  // namespace lumiplot
