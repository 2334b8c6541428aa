#pragma once

#include <string>
#include <vector>

#include "engine/common/result.hpp"
#include "shell/command.hpp"
#include "shell/launch_config.hpp"

namespace lumiplot::shell {

// Builds the desktop application from its fixed configuration and runs it.
class Builder {
  public:
    // The one handler for application commands.
    Builder& command_handler(CommandHandler handler);

    // Stops the conversions under way, when the user cancels them.
    Builder& cancel_handler(CancelHandler handler);

    // The arguments after the program's name: images to open, --help, --version. Help, the
    // version and an unknown option are answered on the standard streams without a window.
    Builder& command_line(std::vector<std::string> arguments);

    // Builds the application (menu, clipboard service, window, web view, page) and runs the event
    // loop on the calling thread. On success it never returns: the process ends when the window
    // closes, or at once when the application already runs in this session, whose window is then
    // brought to the front. Returns the failure when the application cannot be built.
    Status run(LaunchConfig config) &&;

  private:
    CommandHandler handler_;
    CancelHandler cancel_;
    std::vector<std::string> arguments_;
};

}  // namespace lumiplot::shell
