#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/notice.hpp"

namespace lumiplot::shell {

// What Save As and Save All tell once their files are written, calmly, with the folder to open:
// Saved “logo.svg”, or Saved 3 drawings, and below it the folder they are in. Nothing written
// tells nothing: the failures have their own words.
std::optional<Notice> saved(std::span<const std::string> written);

}  // namespace lumiplot::shell
