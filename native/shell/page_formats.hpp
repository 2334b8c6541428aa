#pragma once

#include <string_view>

namespace lumiplot::shell {

// How the window names the images the page traces (every format the engine reads): in File ›
// Open's filter, and after the name of a file the page passes over, in the page's own words,
// which stay true whatever formats are added.
inline constexpr std::string_view page_images_filter = "Images";
inline constexpr std::string_view not_a_page_image = "is not an image Lumiplot reads";

// Whether the page traces the file at the path: the page goes by the text after the last "."
// anywhere in the path, lower-cased, and takes every extension the engine reads
// (`readable_extensions`, which the shell hands it); the window decides the same way, so that it
// names exactly what the page passes over in silence.
bool page_traces(std::string_view path);

}  // namespace lumiplot::shell
