#pragma once

#include <string>

#include "engine/common/result.hpp"

namespace lumiplot {

// The directory of the running executable, taken once per process, with every symbolic link
// resolved. Fails with a description of why it cannot be established.
Result<std::string> executable_directory();

}  // namespace lumiplot
