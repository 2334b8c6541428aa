#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/conversion/drawing_file.hpp"

namespace lumiplot {

// potrace's SVG at the path as a conversion gives it: checked (UTF-8, and complete up to the
// closing tag potrace writes last) and cleaned (clean_svg).
Result<std::string> read_traced_svg(const std::string& path);

// The same text, byte for byte, or the same failure, left in potrace's own file, which the
// caller may then unlink: read through in pieces, never whole. A text that cleaning would change
// within, or that is not ASCII, is read whole and copied into a nameless file instead; potrace
// writes neither.
Result<DrawingFile> open_traced_svg(const std::string& path);

}  // namespace lumiplot
