#pragma once

#include "shell/command.hpp"

namespace lumiplot {

// The one handler of application commands: the command the call names, from one table; a name
// not in it is refused. Every call ends in exactly one reply.
void route_command(shell::CommandCall call);

}  // namespace lumiplot
