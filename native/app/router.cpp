#include "app/router.hpp"

#include "app/commands.hpp"
#include "shell/arguments.hpp"

namespace lumiplot {

namespace {

void copy_to_clipboard_command(shell::CommandCall call) {
    shell::ApplicationContext& context = call.window->context();
    auto svg = string_argument(call, "copy_to_clipboard", "svg");
    if (!svg) {
        call.reply.reject(svg.error());
        return;
    }
    const auto copied = copy_to_clipboard(context, std::move(*svg));
    if (!copied) {
        call.reply.reject(copied.error());
        return;
    }
    call.reply.resolve(nullptr);
}

}  // namespace

Result<std::string> string_argument(const shell::CommandCall& call, std::string_view command,
                                    std::string_view key) {
    return shell::string_member(call.arguments, command, key);
}

void route_command(shell::CommandCall call) {
    if (call.name == "copy_to_clipboard") {
        copy_to_clipboard_command(std::move(call));
    } else if (call.name == "vectorize") {
        conversion_workers().submit(
            [call = std::move(call)]() mutable { run_vectorize(std::move(call)); });
    } else {
        call.reply.reject("command " + call.name + " not found");
    }
}

}  // namespace lumiplot
