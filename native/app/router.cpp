#include "app/router.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "app/conversions.hpp"
#include "app/copy_to_clipboard.hpp"

namespace lumiplot {

namespace {

struct Command {
    std::string_view name;
    void (*run)(shell::CommandCall call);
};

constexpr std::array commands = {
    Command{"copy_to_clipboard", copy_to_clipboard},
    Command{"vectorize", start_conversion},
};

}  // namespace

void route_command(shell::CommandCall call) {
    for (const Command& command : commands) {
        if (call.name == command.name) {
            command.run(std::move(call));
            return;
        }
    }
    call.reply.reject("command " + call.name + " not found");
}

}  // namespace lumiplot
