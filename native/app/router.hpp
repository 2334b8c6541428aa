#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot {

// The one handler of application commands; every call ends in exactly one reply.
void route_command(shell::CommandCall call);

// The text of the call's string argument under the key, or the argument message.
Result<std::string> string_argument(const shell::CommandCall& call, std::string_view command,
                                    std::string_view key);

}  // namespace lumiplot
