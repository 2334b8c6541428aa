// lumiplot: the desktop application. Its command line names images to open, as the desktop's
// "Open With" does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/conversions.hpp"
#include "app/launch_config.hpp"
#include "app/router.hpp"
#include "engine/conversion/workspace.hpp"
#include "shell/application.hpp"

namespace {

// Marked noreturn, so main can use the config or return success after its check without an else
// branch.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "error while running lumiplot application: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
    // Done before the handlers are registered, so no command is being served while old workspaces
    // are removed.
    lumiplot::remove_stale_workspaces();
    lumiplot::shell::Builder builder;
    builder.command_handler(lumiplot::route_command);
    builder.cancel_handler(lumiplot::cancel_conversions);
    // Drops argv[0], the program's name. With argc 0, std::min makes both ends equal, an empty
    // range instead of a backwards one.
    builder.command_line({argv + std::min(argc, 1), argv + argc});
    auto config = lumiplot::make_launch_config();
    if (!config) {
        stop(config.error());
    }
    const auto ran = std::move(builder).run(std::move(*config));
    if (!ran) {
        stop(ran.error());
    }
    return EXIT_SUCCESS;
}
