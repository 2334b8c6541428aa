/*
 * Tests and lower-cases text byte by byte value, independent of the locale.
 */
#include "engine/common/ascii.hpp"

#include <cstdint>
#include <cstring>

namespace lumiplot {

bool is_ascii(std::string_view text) {
    // Gathers the bits of all bytes; one with its top bit set, such as 0xC3, shows in the mask at
    // the end. Empty text passes.
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + sizeof seen <= text.size(); at += sizeof seen) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        seen |= word;
    }
    for (; at < text.size(); ++at) {
        seen |= static_cast<unsigned char>(text[at]);
    }
    return (seen & 0x8080808080808080U) == 0;
}

std::string ascii_lower_case(std::string_view text) {
    std::string lower(text);
    for (char& letter : lower) {
        if (letter >= 'A' && letter <= 'Z') {
            letter = static_cast<char>(letter - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace lumiplot
