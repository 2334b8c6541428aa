#include "engine/conversion/traced_svg.hpp"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <vector>

#include "engine/common/ascii.hpp"
#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "engine/svg/clean_svg.hpp"

namespace lumiplot {

namespace {

constexpr std::string_view closing_tag = "</svg>";
constexpr std::string_view line_space = " \t\r\n";
// The Unicode White_Space characters within ASCII.
constexpr std::string_view ascii_white_space = " \t\n\v\f\r";

std::string incomplete(std::uint64_t size) {
    return "potrace failed: the SVG it wrote is incomplete (no closing " +
           std::string(closing_tag) + " after " + std::to_string(size) + " bytes)";
}

// potrace exits 0 even when its SVG could not be written whole (a full disk): the file then
// stops short of the closing tag that potrace always writes last.
Status check_complete(std::string_view svg) {
    const std::size_t end = svg.find_last_not_of(line_space);
    if (end == std::string::npos || !svg.substr(0, end + 1).ends_with(closing_tag)) {
        return failure(incomplete(svg.size()));
    }
    return {};
}

// What one pass over the file learns of it, piece by piece.
struct TextFacts {
    bool plain = true;  // ASCII, and no "<?" or "<!" after the leading declarations
    std::uint64_t size = 0;
    std::uint64_t start = 0;         // of the cleaned text
    std::uint64_t end_of_lines = 0;  // after the last byte that is not line_space
    std::uint64_t end_of_text = 0;   // after the last byte that is not ascii_white_space
};

constexpr std::size_t piece_size = std::size_t{1} << 20;

void note_piece(std::string_view piece, std::uint64_t at, bool after_open_angle, TextFacts& facts) {
    if (!is_ascii(piece)) {
        facts.plain = false;
        return;
    }
    const std::uint64_t from = facts.start > at ? facts.start - at : 0;
    for (std::size_t angle = piece.find('<', from); angle != std::string_view::npos;
         angle = piece.find('<', angle + 1)) {
        if (angle + 1 < piece.size() && (piece[angle + 1] == '?' || piece[angle + 1] == '!')) {
            facts.plain = false;
            return;
        }
    }
    if (after_open_angle && at >= facts.start && (piece.front() == '?' || piece.front() == '!')) {
        facts.plain = false;
        return;
    }
    if (const auto last = piece.find_last_not_of(line_space); last != std::string_view::npos) {
        facts.end_of_lines = at + last + 1;
    }
    if (const auto last = piece.find_last_not_of(ascii_white_space);
        last != std::string_view::npos) {
        facts.end_of_text = at + last + 1;
    }
}

Result<TextFacts> scan(int fd, std::uint64_t size) {
    TextFacts facts;
    facts.size = size;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, piece_size)));
    bool after_open_angle = false;
    for (std::uint64_t at = 0; at < size && facts.plain; at += buffer.size()) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        const std::size_t got = LUMIPLOT_TRY(read_at(fd, buffer.data(), wanted, at));
        if (got != wanted) {
            return failure("potrace's SVG changed while it was read");
        }
        const std::string_view piece(buffer.data(), got);
        if (at == 0) {
            facts.start = leading_declarations(piece);
            // A run of declarations that fills the whole piece is no drawing potrace wrote.
            facts.plain = facts.start < piece.size() || got == size;
        }
        note_piece(piece, at, after_open_angle, facts);
        after_open_angle = piece.back() == '<';
    }
    return facts;
}

// Checks, from the pass's facts, what check_complete checks of the whole text.
Status check_complete(int fd, const TextFacts& facts) {
    if (facts.end_of_lines < closing_tag.size()) {
        return failure(incomplete(facts.size));
    }
    std::string tail(closing_tag.size(), '\0');
    const std::size_t got = LUMIPLOT_TRY(
        read_at(fd, tail.data(), tail.size(), facts.end_of_lines - closing_tag.size()));
    if (got != tail.size() || tail != closing_tag) {
        return failure(incomplete(facts.size));
    }
    return {};
}

Result<DrawingFile> copied_into_a_nameless_file(const std::string& path) {
    const std::string text = LUMIPLOT_TRY(read_traced_svg(path));
    return nameless_drawing_file(text);
}

}  // namespace

Result<std::string> read_traced_svg(const std::string& path) {
    std::string svg = LUMIPLOT_TRY(read_regular_text_file(path));
    // potrace writes ASCII alone: the quick check nearly always settles it.
    if (!is_ascii(svg) && !utf8::is_valid(svg.begin(), svg.end())) {
        return failure("stream did not contain valid UTF-8");
    }
    LUMIPLOT_CHECK(check_complete(svg));
    clean_svg_in_place(svg);
    return svg;
}

Result<DrawingFile> open_traced_svg(const std::string& path) {
    UniqueFd file = LUMIPLOT_TRY(open_regular_file(path));
    const std::uint64_t size = LUMIPLOT_TRY(file_size(file.get()));
    const TextFacts facts = LUMIPLOT_TRY(scan(file.get(), size));
    if (!facts.plain) {
        return copied_into_a_nameless_file(path);
    }
    LUMIPLOT_CHECK(check_complete(file.get(), facts));
    return DrawingFile{std::move(file), facts.start, facts.end_of_text - facts.start};
}

}  // namespace lumiplot
