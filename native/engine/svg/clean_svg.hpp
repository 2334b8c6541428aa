#pragma once

#include <string>
#include <string_view>

namespace lumiplot {

// The tracer's SVG without its XML declaration and document type declaration (wherever
// they stand, byte for byte) and without Unicode white space at either end.
std::string clean_svg(std::string_view svg);

// The same, within the text itself, so that a large drawing is never held twice.
void clean_svg_in_place(std::string& svg);

}  // namespace lumiplot
