/*
 * Turns the text of a tracing option into a change of TraceOptions, or into a one-sentence
 * refusal. set_trace_option handles the options without a value itself and looks the others up in
 * a table of rules, whose functions parse the text, check its range and store it. The rules work
 * on a copy, which replaces the caller's options only once everything has passed, so a refused
 * value leaves them as they were. A second table lists the names for the usage; the two are kept
 * in step by hand.
 */
#include "engine/conversion/trace_option_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace lumiplot {

namespace {

// An entry that takes a value needs a row in value_rules too, and one that takes none needs its
// own branch in set_trace_option; otherwise the option is listed but refused as unknown.
constexpr TraceOptionName names[] = {
    {"threshold", true, "LEVEL|auto"},
    {"local-threshold", false, ""},
    {"invert", false, ""},
    {"turdsize", true, "N"},
    {"alphamax", true, "A"},
    {"opttolerance", true, "T"},
    {"scale", true, "1|2|3"},
    {"size", true, "traced|image"},
    {"colors", true, "N|auto"},
    {"pixels", false, ""},
};

// The whole text as a finite number, or nothing.
std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "0.5x" parses as 0.5 and only the
    // end check refuses it. It also reads "inf" and "nan", and a NaN would pass both comparisons
    // in number_within.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Digits alone: from_chars takes no sign for an unsigned type, so "-1" and "+1" fail, as do "2.5",
// an empty text and a number too large for unsigned.
std::optional<unsigned> whole_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> number_within(std::string_view text, double least, double greatest) {
    const auto value = number(text);
    if (!value || *value < least || *value > greatest) {
        return std::nullopt;
    }
    return value;
}

std::optional<unsigned> whole_number_within(std::string_view text, unsigned least,
                                            unsigned greatest) {
    const auto value = whole_number(text);
    if (!value || *value < least || *value > greatest) {
        return std::nullopt;
    }
    return value;
}

std::string refusal(std::string_view name, std::string_view takes, std::string_view value) {
    return "--" + std::string(name) + " takes " + std::string(takes) + ", not \"" +
           std::string(value) + "\"";
}

// Colour and pixels are two ways of making the drawing: one run takes one.
Status set_mode(TraceOptions& options, TraceMode mode, std::string_view name) {
    // Repeating the same mode is accepted; only a switch between colour and pixels fails, naming
    // the mode set first: pixels, then colors gives "--colors cannot be used with --pixels".
    if (options.mode != TraceMode::black_and_white && options.mode != mode) {
        return failure("--" + std::string(name) + " cannot be used with --" +
                       (options.mode == TraceMode::pixels ? "pixels" : "colors"));
    }
    options.mode = mode;
    return {};
}

// Each option's rule: whether the value is taken, and what the refusal says it takes.
struct ValueRule {
    std::string_view name;
    std::string_view takes;
    bool (*apply)(TraceOptions&, std::string_view);
};

bool apply_threshold(TraceOptions& options, std::string_view value) {
    if (value == "auto") {
        options.auto_threshold = true;
        return true;
    }
    const auto level = number_within(value, 0.0, 1.0);
    if (level) {
        options.threshold = *level;
        // The last threshold given wins: a level after "auto" turns the automatic choice off
        // again.
        options.auto_threshold = false;
    }
    return level.has_value();
}

bool apply_turdsize(TraceOptions& options, std::string_view value) {
    // Stores nullopt when the value is refused, which would wipe an earlier setting if this ran on
    // the caller's own options.
    options.turdsize = whole_number_within(value, 0, greatest_turdsize);
    return options.turdsize.has_value();
}

bool apply_alphamax(TraceOptions& options, std::string_view value) {
    const auto alphamax = number_within(value, 0.0, greatest_alphamax);
    options.alphamax = alphamax.value_or(options.alphamax);
    return alphamax.has_value();
}

bool apply_opttolerance(TraceOptions& options, std::string_view value) {
    const auto tolerance = number_within(value, 0.0, greatest_opttolerance);
    options.opttolerance = tolerance.value_or(options.opttolerance);
    return tolerance.has_value();
}

bool apply_scale(TraceOptions& options, std::string_view value) {
    options.scale = whole_number_within(value, 1, 3);
    // The length check refuses leading zeros, which whole_number accepts: "03" parses as 3 but has
    // two characters.
    return options.scale.has_value() && value.size() == 1;
}

bool apply_size(TraceOptions& options, std::string_view value) {
    if (value == "traced" || value == "image") {
        options.size = value == "traced" ? DrawingSize::traced : DrawingSize::image;
        return true;
    }
    return false;
}

bool apply_colours(TraceOptions& options, std::string_view value) {
    if (value == "auto") {
        // Unset stands for "auto", so a count given earlier has to be cleared.
        options.colours.reset();
        return true;
    }
    const auto count = whole_number_within(value, fewest_colours, most_colours);
    options.colours = count;
    return count.has_value();
}

// The limits in these sentences are literals, so a change to a constant such as greatest_alphamax
// must be repeated here.
constexpr ValueRule value_rules[] = {
    {"threshold", "a number from 0 to 1 or auto", apply_threshold},
    {"turdsize", "a whole number from 0 to 1000000", apply_turdsize},
    {"alphamax", "a number from 0 to 1.34", apply_alphamax},
    {"opttolerance", "a number from 0 to 1", apply_opttolerance},
    {"scale", "1, 2 or 3", apply_scale},
    {"size", "traced or image", apply_size},
    {"colors", "a whole number from 2 to 64 or auto", apply_colours},
};

}  // namespace

std::span<const TraceOptionName> trace_option_names() {
    return names;
}

const TraceOptionName* find_trace_option(std::string_view name) {
    const auto found = std::ranges::find(names, name, &TraceOptionName::name);
    // Points into the static table, so it stays valid for the whole run.
    return found != std::end(names) ? &*found : nullptr;
}

Status set_trace_option(TraceOptions& options, std::string_view name, std::string_view value) {
    if (name == "local-threshold") {
        options.local_threshold = true;
        return {};
    }
    if (name == "invert") {
        options.invert = true;
        return {};
    }
    if (name == "pixels") {
        return set_mode(options, TraceMode::pixels, name);
    }
    const auto rule = std::ranges::find(value_rules, name, &ValueRule::name);
    if (rule == std::end(value_rules)) {
        return failure("unknown option '--" + std::string(name) + "'");
    }
    TraceOptions changed = options;
    if (!rule->apply(changed, value)) {
        return failure(refusal(name, rule->takes, value));
    }
    if (name == "colors") {
        // Runs after the value is accepted, so a bad count is reported before a clash of modes; on
        // a clash this returns before the copy is assigned.
        LUMIPLOT_CHECK(set_mode(changed, TraceMode::colour, name));
    }
    options = changed;
    return {};
}

}  // namespace lumiplot
