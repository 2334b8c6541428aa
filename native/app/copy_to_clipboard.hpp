#pragma once

#include "shell/command.hpp"

namespace lumiplot {

// Puts the call's `svg` on the system clipboard in place of whatever it held, and resolves with
// null once it is there.
void copy_to_clipboard(shell::CommandCall call);

}  // namespace lumiplot
