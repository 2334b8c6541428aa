/*
 * Turns file paths into text for the page and back without losing a byte, and into text for
 * display, where bytes may be lost. All three conversions walk the path with each_piece, which
 * separates well-formed UTF-8 from stray bytes, and differ only in what they do with each piece.
 * path_for_page and path_from_page must stay exact inverses for any path.
 */
#include "shell/page_paths.hpp"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace lumiplot::shell {

namespace {

constexpr char32_t carried_first = 0xEF80;  // carries the byte 0x80
constexpr char32_t carried_last = 0xEFFF;   // carries the byte 0xFF

bool carries_a_byte(char32_t character) {
    return character >= carried_first && character <= carried_last;
}

void append_carried(std::string& text, unsigned char byte) {
    // The byte 0xE9 becomes 0xEF80 + 0x69 = U+EFE9, which takes three bytes in UTF-8: EE BF A9.
    utf8::append(carried_first + (byte - 0x80u), std::back_inserter(text));
}

// Calls whole(sequence, character) for each well-formed UTF-8 sequence and stray(byte) for
// each byte outside one.
template <class Whole, class Stray>
void each_piece(std::string_view text, Whole whole, Stray stray) {
    auto at = text.begin();
    while (at != text.end()) {
        const auto invalid = utf8::find_invalid(at, text.end());
        while (at != invalid) {
            const auto start = at;
            // The unchecked decoder is enough here, as everything before invalid has been found
            // well-formed.
            const char32_t character = utf8::unchecked::next(at);
            whole(std::string_view(start, at), character);
        }
        if (invalid != text.end()) {
            stray(static_cast<unsigned char>(*invalid));
            // Steps over one byte only, so the rest of a broken sequence is examined afresh and
            // the loop always moves on.
            at = invalid + 1;
        }
    }
}

}  // namespace

std::string path_for_page(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    const auto carry = [&](unsigned char byte) { append_carried(text, byte); };
    each_piece(
        path,
        [&](std::string_view sequence, char32_t character) {
            // A U+EFE9 already in the path is carried as three characters, for EE, BF and A9. Left
            // as it is, it would come back as the single byte 0xE9.
            if (carries_a_byte(character)) {
                for (const char byte : sequence) {
                    carry(static_cast<unsigned char>(byte));
                }
            } else {
                text += sequence;
            }
        },
        carry);
    return text;
}

std::string path_from_page(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    each_piece(
        text,
        [&](std::string_view sequence, char32_t character) {
            if (carries_a_byte(character)) {
                // Undoes append_carried: U+EFE9 gives 0x80 + 0x69 = 0xE9.
                path += static_cast<char>(0x80 + (character - carried_first));
            } else {
                path += sequence;
            }
        },
        [&](unsigned char byte) { path += static_cast<char>(byte); });
    return path;
}

std::string displayed_path(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    each_piece(
        path, [&](std::string_view sequence, char32_t) { text += sequence; },
        [&](unsigned char) { text += "\uFFFD"; });
    return text;
}

}  // namespace lumiplot::shell
