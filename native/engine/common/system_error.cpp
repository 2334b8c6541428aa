/*
 * Turns errno values into messages that end in the number, and takes that ending off again when
 * only the description is wanted.
 */
#include "engine/common/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace lumiplot {

namespace {

constexpr std::string_view number_opening = " (os error ";

}  // namespace

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number) + std::string(number_opening) +
           std::to_string(error_number) + ")";
}

std::string last_system_error_text() {
    return system_error_text(errno);
}

std::optional<std::string> system_error_description(std::string_view text) {
    const std::size_t opening = text.rfind(number_opening);
    if (opening == std::string_view::npos || opening == 0 || !text.ends_with(')')) {
        return std::nullopt;
    }
    // The opening ends in a space and the text in ')', so the length cannot wrap below zero. For
    // "No such file or directory (os error 2)" it is 38 - 1 - 25 - 11 = 1.
    const std::string_view number = text.substr(opening + number_opening.size(),
                                                text.size() - 1 - opening - number_opening.size());
    if (number.empty() ||
        !std::ranges::all_of(number, [](char digit) { return digit >= '0' && digit <= '9'; })) {
        return std::nullopt;
    }
    return std::string(text.substr(0, opening));
}

}  // namespace lumiplot
