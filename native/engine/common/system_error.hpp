#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumiplot {

// "No such file or directory (os error 2)": the system's description, then the number.
std::string system_error_text(int error_number);

// The same for the current errno.
std::string last_system_error_text();

// The description alone of a text of that form, as a person reads it ("No such file or
// directory"); nothing for any other text.
std::optional<std::string> system_error_description(std::string_view text);

}  // namespace lumiplot
