#pragma once

#include <string>
#include <string_view>

namespace lumiplot {

// Whether every byte is below 0x80. Seen eight bytes at a time, tens of megabytes take a few
// milliseconds, where decoding them as UTF-8 takes tens.
bool is_ascii(std::string_view text);

// The text with A-Z as a-z, every other byte as it is: names of files and formats, compared
// as the page compares them.
std::string ascii_lower_case(std::string_view text);

}  // namespace lumiplot
