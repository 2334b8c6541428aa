#pragma once

#include <string>
#include <string_view>

namespace lumiplot {

// The tracer's SVG without its XML declaration and document type declaration (wherever
// they stand, byte for byte) and without Unicode white space at either end.
std::string clean_svg(std::string_view svg);

}  // namespace lumiplot
