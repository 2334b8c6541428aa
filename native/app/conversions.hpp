#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/conversion_request.hpp"
#include "app/worker_pool.hpp"
#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot {

// The conversion a call of the command asks for with these arguments, or the argument message.
Result<ConversionRequest> parse_conversion_request(std::string_view command,
                                                   const nlohmann::json& arguments);

// Starts the conversion the call asks for on the pool and replies from there. Its reply is told
// of the request first, on the calling thread. A stop (cancel_conversions), before or while it
// converts or until the page has its drawing, rejects it with "Tracing cancelled".
void start_conversion(shell::CommandCall call);

// Stops every conversion queued or running: a running potrace is killed, the conversion's
// temporary files are removed, and each such call is rejected with "Tracing cancelled" (a
// queued one when a worker reaches it, without converting). Calls made afterwards run as
// usual; with none queued or running it does nothing. Returns at once, without waiting for the
// rejections; safe from any thread, meant for the main thread.
void cancel_conversions();

// The pool conversions run on, one worker per core. It lives until the process ends, so a
// conversion still running when the window closes never holds up the exit.
WorkerPool& conversion_workers();

}  // namespace lumiplot
