#pragma once

#include <string>
#include <string_view>

namespace lumiplot {

// TMPDIR when it is set and not empty, else the per-user directory the system reports, else
// "/tmp".
std::string temporary_directory();

// One "/" between the two, unless the directory is empty or already ends with one.
std::string join_path(const std::string& directory, std::string_view name);

}  // namespace lumiplot
