/*
 * Matches a call's name exactly against a table fixed at compile time and hands the whole call to
 * the function found there.
 */
#include "app/router.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "app/conversions.hpp"
#include "app/copy_to_clipboard.hpp"
#include "app/trace_option_commands.hpp"

namespace lumiplot {

namespace {

struct Command {
    std::string_view name;
    void (*run)(shell::CommandCall call);
};

constexpr std::array commands = {
    Command{"copy_to_clipboard", copy_to_clipboard},
    Command{"vectorize", start_conversion},
    Command{"cancel_conversions", cancel_conversions_command},
    Command{"trace_options", remembered_trace_options},
    Command{"remember_trace_options", remember_trace_options},
};

}  // namespace

void route_command(shell::CommandCall call) {
    for (const Command& command : commands) {
        if (call.name == command.name) {
            // The call is moved away, and with it the duty to reply; returning at once keeps the
            // refusal below from using a moved-from call.
            command.run(std::move(call));
            return;
        }
    }
    call.reply.reject("command " + call.name + " not found");
}

}  // namespace lumiplot
