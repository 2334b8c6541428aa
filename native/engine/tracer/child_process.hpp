#pragma once

#include <optional>
#include <span>
#include <string>

#include "engine/common/result.hpp"

namespace lumiplot {

struct ChildOutput {
    // Present when the program exited; absent when a signal ended it or waiting failed.
    std::optional<int> exit_code;
    // What the program wrote to each stream, less any line that was not valid UTF-8.
    std::string standard_output;
    std::string standard_error;
};

// Runs the program at exactly this path (no search along PATH) with the arguments, with all
// three standard streams piped, and waits until it has ended and both outputs are read to
// their end. Fails with the system error when it cannot be started.
Result<ChildOutput> run_to_completion(const std::string& program,
                                      std::span<const std::string> arguments);

}  // namespace lumiplot
