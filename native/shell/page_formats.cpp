/*
 * Judges a file by the text of its path alone, without opening it.
 */
#include "shell/page_formats.hpp"

#include <algorithm>
#include <string>

#include "engine/common/ascii.hpp"
#include "engine/decode/decoder.hpp"

namespace lumiplot::shell {

bool page_traces(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // "/scans/A.PNG" gives "png", but "/scans.old/photo" gives "old/photo"; a path without a dot
    // is compared whole.
    const std::string extension =
        ascii_lower_case(dot == std::string_view::npos ? path : path.substr(dot + 1));
    return std::ranges::find(readable_extensions(), extension) != readable_extensions().end();
}

}  // namespace lumiplot::shell
