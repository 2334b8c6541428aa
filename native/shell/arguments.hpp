#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"

// How calls from the page name their arguments, and how a wrong one is reported; shared by the
// application's commands and the shell's capability requests.
namespace lumiplot::shell {

// The text of the string member under the key of an argument object sent under the command's
// name, or the argument message.
Result<std::string> string_member(const nlohmann::json& arguments, std::string_view command,
                                  std::string_view key);

// The whole number under the key of an argument object; nothing where there is none (no object,
// no such key, another kind of value).
std::optional<std::int64_t> integer_member(const nlohmann::json& arguments, std::string_view key);

// How an argument message names a value that is not the expected one: "null",
// "integer `5`", "map" and so on.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace lumiplot::shell
