#pragma once

#include <array>
#include <string_view>

namespace lumiplot::shell {

// The extensions of the images the page traces, matched without regard to case; the page keeps
// the same list.
inline constexpr std::array<std::string_view, 5> page_extensions = {"png", "jpg", "jpeg", "webp",
                                                                    "avif"};

// Whether the page traces the file at the path. The page goes by the text after the last "."
// anywhere in the path, lower-cased; the window decides the same way, so that it names exactly
// what the page passes over in silence.
bool page_traces(std::string_view path);

}  // namespace lumiplot::shell
