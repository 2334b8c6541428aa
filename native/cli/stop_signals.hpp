#pragma once

#include <functional>

namespace lumiplot::cli {

// From here on SIGINT, SIGTERM and SIGHUP (each unless it came ignored, as under nohup) and
// SIGPIPE go to a thread of their own, which runs clean_up and then ends the process by the
// signal's default action, so that the shell sees how it ended (status 130 for Ctrl+C). Call
// before any other thread starts: threads inherit the blocked signals.
void watch_stop_signals(std::function<void()> clean_up);

// A stop is under way: failures from here on are its doing and go unreported.
bool stopping();

// Returns only when no stop is under way; otherwise waits for the stop to end the process.
void wait_if_stopping();

// Stops as a broken pipe does, quietly, with the clean-up.
[[noreturn]] void stop_for_broken_pipe();

}  // namespace lumiplot::cli
