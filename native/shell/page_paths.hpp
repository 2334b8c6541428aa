#pragma once

#include <string>
#include <string_view>

// File names are bytes, which need not be UTF-8; the page's strings are Unicode. A path goes to
// the page with every byte that is not part of UTF-8 carried as a character of its own, and
// comes back as the very bytes it was.
namespace lumiplot::shell {

// The path as the page holds it: UTF-8 text, the same text where the path is UTF-8. A byte
// 0x80-0xFF outside UTF-8 becomes U+EF00 plus the byte, a private-use character; such a
// character already in the path is carried the same way, byte by byte, so nothing is mistaken.
std::string path_for_page(std::string_view path);

// The bytes of a path the page holds.
std::string path_from_page(std::string_view text);

// The path as it is shown: each byte outside UTF-8 as U+FFFD.
std::string displayed_path(std::string_view path);

}  // namespace lumiplot::shell
