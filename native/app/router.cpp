#include "app/router.hpp"

#include <charconv>

#include "app/commands.hpp"

namespace lumiplot {

namespace {

// Shortest round-trip digits, never an exponent, always a decimal point: 5.5, 1e21 as
// 1000000000000000000000.0.
std::string plain_decimal(double value) {
    char digits[400];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    std::string text = error == std::errc{} ? std::string(digits, end) : std::to_string(value);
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

void copy_to_clipboard_command(shell::CommandCall call) {
    shell::ApplicationContext& context = call.window->context();
    auto svg = string_argument(call, "copy_to_clipboard", "svg");
    if (!svg) {
        call.reply.reject(svg.error());
        return;
    }
    const auto copied = copy_to_clipboard(context, std::move(*svg));
    if (!copied) {
        call.reply.reject(copied.error());
        return;
    }
    call.reply.resolve(nullptr);
}

}  // namespace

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
            return "floating point `" + plain_decimal(value.get<double>()) + "`";
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        default:
            return "bytes";
    }
}

Result<std::string> string_member(const nlohmann::json& arguments, std::string_view command,
                                  std::string_view key) {
    const auto member = arguments.is_object() ? arguments.find(key) : arguments.end();
    if (!arguments.is_object() || member == arguments.end()) {
        return failure(argument_message(
            key, command,
            "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    if (!member->is_string()) {
        return failure(argument_message(
            key, command, "invalid type: " + describe_unexpected(*member) + ", expected a string"));
    }
    return member->get<std::string>();
}

Result<std::string> string_argument(const shell::CommandCall& call, std::string_view command,
                                    std::string_view key) {
    return string_member(call.arguments, command, key);
}

void route_command(shell::CommandCall call) {
    if (call.name == "copy_to_clipboard") {
        copy_to_clipboard_command(std::move(call));
    } else if (call.name == "vectorize") {
        conversion_workers().submit(
            [call = std::move(call)]() mutable { run_vectorize(std::move(call)); });
    } else {
        call.reply.reject("command " + call.name + " not found");
    }
}

}  // namespace lumiplot
