/*
 * Strips two fixed declarations and the outer white space from an SVG text. clean_svg copies its
 * input and hands the copy to clean_svg_in_place, which removes the declarations first and trims
 * afterwards, since removal can expose white space at the ends. leading_declarations changes
 * nothing: it only measures how far such a run reaches from the start, using the same literals and
 * the same trim.
 */
#include "engine/svg/clean_svg.hpp"

#include <string>

namespace lumiplot {

namespace {

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" standalone=\"no\"?>\n";
constexpr std::string_view doctype_declaration =
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
    " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";
// Both texts are matched byte for byte, so a literal whose length changes by accident stops the
// build.
static_assert(xml_declaration.size() == 38);
static_assert(doctype_declaration.size() == 113);

// Occurrences found from left to right without overlapping, as in a copy that leaves them
// out, but moving the rest down within the text itself: a drawing can be hundreds of
// megabytes.
void remove_all(std::string& text, std::string_view piece) {
    std::size_t kept = text.find(piece);
    if (kept == std::string::npos) {
        return;
    }
    std::size_t next = kept + piece.size();
    for (;;) {
        std::size_t found = text.find(piece, next);
        const std::size_t end = found == std::string::npos ? text.size() : found;
        // The ranges may overlap, hence move and not copy. With "aXbXc" and piece "X", "b" moves
        // to 1 and "c" to 2, then the text is cut to 3 bytes.
        std::char_traits<char>::move(text.data() + kept, text.data() + next, end - next);
        kept += end - next;
        if (found == std::string::npos) {
            text.resize(kept);
            return;
        }
        next = found + piece.size();
    }
}

// The characters with the Unicode White_Space property, UTF-8 encoded. Matching their bytes
// keeps the trim safe on any input, valid UTF-8 or not.
constexpr std::string_view white_space[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::string_view trim_white_space(std::string_view text) {
    // Repeats until a whole pass removes nothing, because the table has a fixed order: in " \tx"
    // the tab is tried before the space, so it goes only in the second pass.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

}  // namespace

void clean_svg_in_place(std::string& svg) {
    remove_all(svg, xml_declaration);
    remove_all(svg, doctype_declaration);
    const std::string_view kept = trim_white_space(svg);
    // kept points into svg, so its offset is taken before svg changes. Cutting the tail first
    // leaves erase only the kept bytes to move.
    const std::size_t start = static_cast<std::size_t>(kept.data() - svg.data());
    svg.resize(start + kept.size());
    svg.erase(0, start);
}

std::size_t leading_declarations(std::string_view svg) {
    std::size_t position = 0;
    for (;;) {
        const std::string_view rest = svg.substr(position);
        const std::string_view trimmed = trim_white_space(rest);
        // When all the rest is white space, the trimmed view may end up anywhere inside it: "\n\t"
        // loses its tab from the back and leaves offset 1, not 2.
        position +=
            trimmed.empty() ? rest.size() : static_cast<std::size_t>(trimmed.data() - rest.data());
        // Either declaration may come first or repeat; each turn that does not return moves
        // forward, so the loop ends.
        if (svg.substr(position).starts_with(xml_declaration)) {
            position += xml_declaration.size();
        } else if (svg.substr(position).starts_with(doctype_declaration)) {
            position += doctype_declaration.size();
        } else {
            return position;
        }
    }
}

std::string clean_svg(std::string_view svg) {
    std::string cleaned(svg);
    clean_svg_in_place(cleaned);
    return cleaned;
}

}  // namespace lumiplot
