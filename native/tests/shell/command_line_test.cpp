/*
 * Runs argument lists through parse_command_line, comparing the action and images of those that
 * must parse and the error text of those that must not.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

namespace lumiplot::shell {
namespace {

using Action = StartRequest::Action;

struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> images;
};

TEST(CommandLine, NamesImagesAndAsksForHelpOrTheVersion) {
    const Case cases[] = {
        {{}, Action::run, {}},
        {{"logo.png"}, Action::run, {"logo.png"}},
        {{"a.png", "/b/c.jpg"}, Action::run, {"a.png", "/b/c.jpg"}},
        {{"--help"}, Action::show_help, {}},
        {{"-h", "logo.png"}, Action::show_help, {"logo.png"}},
        {{"--version"}, Action::show_version, {}},
        {{"--version", "--help"}, Action::show_help, {}},
        // After "--" an image may start with a dash; a lone dash is a file's name.
        {{"--", "--help", "-x.png"}, Action::run, {"--help", "-x.png"}},
        {{"-"}, Action::run, {"-"}},
    };
    for (const Case& expected : cases) {
        const auto request = parse_command_line(expected.arguments);
        // Ends the whole test at the first refusal, because the lines below read through the
        // result, which holds a request only on success.
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->action, expected.action) << testing::PrintToString(expected.arguments);
        EXPECT_EQ(request->images, expected.images);
    }
}

TEST(CommandLine, AnUnknownOptionIsNamed) {
    // An option must match whole: "--help=all" and "-hv" begin like accepted ones yet are refused,
    // and the message quotes the entire argument, as in unknown option '-hv'.
    for (const std::string option : {"--bogus", "-x", "--help=all", "-hv"}) {
        const auto request = parse_command_line({"logo.png", option});
        ASSERT_FALSE(request) << option;
        EXPECT_EQ(request.error(), "unknown option '" + option + "'");
    }
}

}  // namespace
}  // namespace lumiplot::shell
