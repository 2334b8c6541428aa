#pragma once

#include <array>
#include <string_view>

namespace lumiplot::shell {

// The extensions of the images the page traces, matched without regard to case; the page keeps
// the same list.
inline constexpr std::array<std::string_view, 5> page_extensions = {"png", "jpg", "jpeg", "webp",
                                                                    "avif"};

// How the window names them: in File › Open's filter, and after the name of a file the page
// passes over, in the page's own words.
inline constexpr std::string_view page_images_filter = "Images (PNG, JPG, WebP, AVIF)";
inline constexpr std::string_view not_a_page_image = "is not a PNG, JPG, WebP or AVIF image";

// Whether the page traces the file at the path. The page goes by the text after the last "."
// anywhere in the path, lower-cased; the window decides the same way, so that it names exactly
// what the page passes over in silence.
bool page_traces(std::string_view path);

}  // namespace lumiplot::shell
