#pragma once

#include <stop_token>
#include <string>

#include "app/worker_pool.hpp"
#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot {

// Puts the text on the system clipboard in place of whatever it held; returns once it is there.
Status copy_to_clipboard(shell::ApplicationContext& context, std::string text);

// The body of a background conversion: takes the path argument, converts, replies. A stop
// requested through the token, before or while it converts or until the page has its drawing,
// rejects it with "Tracing cancelled".
void run_vectorize(shell::CommandCall call, std::stop_token stop);

// The pool conversions run on, one worker per core. It lives until the process ends, so a
// conversion still running when the window closes never holds up the exit.
WorkerPool& conversion_workers();

}  // namespace lumiplot
