#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "engine/common/result.hpp"

namespace lumiplot {

struct ChildOutput {
    // Present when the program exited; absent when a signal ended it or waiting failed.
    std::optional<int> exit_code;
    // The signal that ended it, if one did.
    std::optional<int> terminating_signal;
    // What the program wrote to each stream, less any line that was not valid UTF-8.
    std::string standard_output;
    std::string standard_error;
};

// Sees a program's standard error as it comes, in pieces of any size, and returns the part of
// each piece that belongs in its text; an empty piece marks the end of the stream.
using ErrorStreamFilter = std::function<std::string(std::string_view piece)>;

// Runs the program at exactly this path (no search along PATH) with the arguments, with all
// three standard streams piped, and waits until it has ended and both outputs are read to
// their end. Fails with the system error when it cannot be started. The program is killed
// when the calling thread ends (so when this process dies, however it dies), and is in a
// process group of its own: a terminal's Ctrl+C reaches this process, which decides.
// A stop requested through the token, from any thread, kills this call's program (SIGKILL; at
// once when the stop came before it started), and the output then says so. With an
// address-space limit, the program's allocations beyond it fail (RLIMIT_AS, never above the
// hard limit this process already has). A filter, when given, sees standard error first. The
// program gets this process's environment with the changes ("NAME=value") in place of those
// names' values.
Result<ChildOutput> run_to_completion(const std::string& program,
                                      std::span<const std::string> arguments,
                                      std::stop_token stop = {},
                                      std::optional<std::uint64_t> address_space_limit = {},
                                      const ErrorStreamFilter& error_filter = {},
                                      std::span<const std::string> environment_changes = {});

// Kills every program that run_to_completion started and that is still running, and returns
// once none of them runs any more; from then on nothing new is started. For a process about
// to end, before it removes the files those programs write.
void end_running_children();

}  // namespace lumiplot
