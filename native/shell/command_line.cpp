/*
 * Sorts the arguments into images to open and the one action to take, and words the help text.
 * Nothing is printed or opened here: the caller acts on the result.
 */
#include "shell/command_line.hpp"

namespace lumiplot::shell {

namespace {

bool is_option(const std::string& argument) {
    // A lone "-" is too short to be an option and is taken as an image's name.
    return argument.size() > 1 && argument.front() == '-';
}

}  // namespace

Result<StartRequest> parse_command_line(const std::vector<std::string>& arguments) {
    StartRequest request;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (options_ended || !is_option(argument)) {
            request.images.push_back(argument);
        } else if (argument == "--") {
            // From here on even "--help" names an image.
            options_ended = true;
        } else if (argument == "-h" || argument == "--help") {
            request.action = StartRequest::Action::show_help;
        } else if (argument == "--version") {
            // Help wins in either order: "--help --version" and "--version --help" both show help.
            if (request.action == StartRequest::Action::run) {
                request.action = StartRequest::Action::show_version;
            }
        } else {
            // Ends the parse at once, even after "--help".
            return failure("unknown option '" + argument + "'");
        }
    }
    return request;
}

std::string usage_text(const std::string& program) {
    return "Usage: " + program +
           " [IMAGE...]\n"
           "Opens the window that turns images into SVG. The IMAGEs are traced as if they had\n"
           "been dropped on the window together: one is shown alone; several are listed in the\n"
           "order named, every one of them traced, each shown with its drawing or what kept it\n"
           "from one. Where the application already runs, they are traced in that window.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

}  // namespace lumiplot::shell
