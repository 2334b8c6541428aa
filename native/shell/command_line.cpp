/*
 * Turns the arguments into one request, with images in the order given and a single action; the
 * first unknown option ends parsing with a failure.
 */
#include "shell/command_line.hpp"

namespace lumiplot::shell {

namespace {

bool is_option(const std::string& argument) {
    // A lone "-" is too short to be an option and counts as an image.
    return argument.size() > 1 && argument.front() == '-';
}

}  // namespace

Result<StartRequest> parse_command_line(const std::vector<std::string>& arguments) {
    StartRequest request;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        // After "--" everything is an image, so `-- -h` names a file called "-h".
        if (options_ended || !is_option(argument)) {
            request.images.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "-h" || argument == "--help") {
            request.action = StartRequest::Action::show_help;
        } else if (argument == "--version") {
            // Version replaces only the default action while help overwrites either, so `--help
            // --version` shows help in both orders.
            if (request.action == StartRequest::Action::run) {
                request.action = StartRequest::Action::show_version;
            }
        } else {
            return failure("unknown option '" + argument + "'");
        }
    }
    return request;
}

std::string usage_text(const std::string& program) {
    return "Usage: " + program +
           " [IMAGE...]\n"
           "Opens the window that turns an image into SVG. An IMAGE is traced as if it had been\n"
           "dropped on the window (the first, when several are named); where the application\n"
           "already runs, it is traced in that window.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n";
}

}  // namespace lumiplot::shell
