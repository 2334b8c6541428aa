#include "engine/svg/clean_svg.hpp"

namespace lumiplot {

namespace {

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" standalone=\"no\"?>\n";
constexpr std::string_view doctype_declaration =
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
    " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";
static_assert(xml_declaration.size() == 38);
static_assert(doctype_declaration.size() == 113);

std::string remove_all(std::string_view text, std::string_view piece) {
    std::string result;
    result.reserve(text.size());
    for (;;) {
        const std::size_t found = text.find(piece);
        if (found == std::string_view::npos) {
            result.append(text);
            return result;
        }
        result.append(text.substr(0, found));
        text.remove_prefix(found + piece.size());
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

std::string clean_svg(std::string_view svg) {
    const std::string without_declaration = remove_all(svg, xml_declaration);
    const std::string without_doctype = remove_all(without_declaration, doctype_declaration);
    return std::string(trim_white_space(without_doctype));
}

}  // namespace lumiplot
