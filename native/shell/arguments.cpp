/*
 * Reads single members from a JSON argument object and words the message for a missing or wrong
 * one. string_member explains its failure, while integer_member gives nothing for every kind of
 * mismatch. The messages join a fixed frame from argument_message with a description of the value.
 */
#include "shell/arguments.hpp"

#include <charconv>

namespace lumiplot::shell {

namespace {

// Shortest round-trip digits, never an exponent, always a decimal point: 5.5, 1e21 as
// 1000000000000000000000.0.
std::string plain_decimal(double value) {
    // The largest double has 309 digits before the point and the smallest need under 330
    // characters, so every finite value fits.
    char digits[400];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    std::string text = error == std::errc{} ? std::string(digits, end) : std::to_string(value);
    // Fixed notation writes 5.0 as "5", which would read like an integer in the message.
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string argument_message(std::string_view key, std::string_view command,
                             const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + reason;
}

}  // namespace

std::optional<std::int64_t> integer_member(const nlohmann::json& arguments, std::string_view key) {
    // A value that is no object takes the end iterator, so the next test turns it away. A number
    // written as 5.0 is stored as floating point and gives nothing.
    const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
    if (found == arguments.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

std::string describe_unexpected(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            // dump() may use an exponent for large values, which plain_decimal avoids.
            return "floating point `" + plain_decimal(value.get<double>()) + "`";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::string:
            // dump() already puts the text in quotes and escapes it, so no backticks are added.
            return "string " + value.dump();
        default:
            return "bytes";
    }
}

Result<std::string> string_member(const nlohmann::json& arguments, std::string_view command,
                                  std::string_view key) {
    const auto member = arguments.is_object() ? arguments.find(key) : arguments.end();
    // Arguments that are no object are reported as a missing key, not as a wrong type.
    if (!arguments.is_object() || member == arguments.end()) {
        return failure(argument_message(
            key, command,
            "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    if (!member->is_string()) {
        // With 5 under "path" for the command "open": invalid args `path` for command `open`:
        // invalid type: integer `5`, expected a string.
        return failure(argument_message(
            key, command, "invalid type: " + describe_unexpected(*member) + ", expected a string"));
    }
    return member->get<std::string>();
}

}  // namespace lumiplot::shell
