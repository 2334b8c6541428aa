#pragma once

#include <string>

namespace lumiplot {

// "No such file or directory (os error 2)": the system's description, then the number.
std::string system_error_text(int error_number);

// The same for the current errno.
std::string last_system_error_text();

}  // namespace lumiplot
