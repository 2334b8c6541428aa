#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot {

// The one handler of application commands; every call ends in exactly one reply.
void route_command(shell::CommandCall call);

// Stops every vectorize call queued or running: a running potrace is killed, the conversion's
// temporary files are removed, and each such call is rejected with "Tracing cancelled" (a
// queued one when a worker reaches it, without converting). Calls made afterwards run as
// usual; with none queued or running it does nothing. Returns at once, without waiting for the
// rejections; safe from any thread, meant for the main thread.
void cancel_conversions();

// The text of the call's string argument under the key, or the argument message.
Result<std::string> string_argument(const shell::CommandCall& call, std::string_view command,
                                    std::string_view key);

}  // namespace lumiplot
