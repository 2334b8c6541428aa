/*
 * Checks both directions of the text for a system error: a number becomes a description followed
 * by "(os error N)", and the description is taken back out of such a text. The texts made by the
 * first function feed the second, so the two must agree on the form.
 */
#include "engine/common/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumiplot {
namespace {

TEST(SystemError, TheTextIsTheDescriptionThenTheNumber) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

struct DescriptionCase {
    std::string text;
    std::optional<std::string> description;
};

TEST(SystemError, TheDescriptionIsTakenOutOfTheText) {
    // The suffix must end the text, hold digits alone and follow a description. "Broken (os error
    // 2x)" fails on the digits and "(os error 2)" has nothing before it, so both give no value.
    const DescriptionCase cases[] = {
        {system_error_text(ENOENT), "No such file or directory"},
        {system_error_text(EISDIR), "Is a directory"},
        {"Input/output error (os error 5)", "Input/output error"},
        // Anything else is no system error.
        {"Invalid PNG image: end of stream", std::nullopt},
        {"not a regular file", std::nullopt},
        {"(os error 2)", std::nullopt},
        {"Broken (os error )", std::nullopt},
        {"Broken (os error 2x)", std::nullopt},
        {"Broken (os error 2) then more", std::nullopt},
    };
    for (const DescriptionCase& expected : cases) {
        EXPECT_EQ(system_error_description(expected.text), expected.description) << expected.text;
    }
}

}  // namespace
}  // namespace lumiplot
