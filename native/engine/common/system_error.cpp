#include "engine/common/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace lumiplot {

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

std::string last_system_error_text() {
    return system_error_text(errno);
}

}  // namespace lumiplot
