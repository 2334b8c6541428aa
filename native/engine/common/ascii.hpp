#pragma once

#include <string_view>

namespace lumiplot {

// Whether every byte is below 0x80. Seen eight bytes at a time, tens of megabytes take a few
// milliseconds, where decoding them as UTF-8 takes tens.
bool is_ascii(std::string_view text);

}  // namespace lumiplot
