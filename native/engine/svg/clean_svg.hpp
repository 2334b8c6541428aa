#pragma once

#include <string>
#include <string_view>

namespace lumiplot {

// The tracer's SVG without its XML declaration and document type declaration (wherever
// they stand, byte for byte) and without Unicode white space at either end.
std::string clean_svg(std::string_view svg);

// The same, within the text itself, so that a large drawing is never held twice.
void clean_svg_in_place(std::string& svg);

// How far the run of white space and declarations at the start of the text goes, which cleaning
// removes whole. Where no "<?" or "<!" follows it, the cleaned text is the rest without Unicode
// white space at its end: the text need not be read whole to know its cleaned form.
std::size_t leading_declarations(std::string_view svg);

}  // namespace lumiplot
