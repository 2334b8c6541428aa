#pragma once

#include <string>
#include <vector>

#include "engine/common/result.hpp"

// What a start of the desktop application is asked to do by its command line: the desktop's
// "Open With" names the images to open, a terminal may ask for help or the version.
namespace lumiplot::shell {

struct StartRequest {
    enum class Action { run, show_help, show_version };
    Action action = Action::run;
    // As given: the caller's working directory resolves relative ones.
    std::vector<std::string> images;
};

// The arguments after the program's name. An unknown option is a message for standard error.
Result<StartRequest> parse_command_line(const std::vector<std::string>& arguments);

// The text --help prints.
std::string usage_text(const std::string& program);

}  // namespace lumiplot::shell
