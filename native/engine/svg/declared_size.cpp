#include "engine/svg/declared_size.hpp"

#include <string_view>

namespace lumiplot {

namespace {

// The span of the attribute's value within the element from begin to end, or nothing.
struct ValueSpan {
    std::size_t at = std::string::npos;
    std::size_t length = 0;
};

ValueSpan attribute_value(const std::string& svg, std::size_t begin, std::size_t end,
                          std::string_view name) {
    std::string key(" ");
    key.append(name).append("=\"");
    for (std::size_t at = svg.find(key, begin); at < end; at = svg.find(key, at + 1)) {
        const std::size_t value = at + key.size();
        const std::size_t close = svg.find('"', value);
        if (close < end) {
            return {value, close - value};
        }
    }
    return {};
}

}  // namespace

Status declare_size(std::string& svg, std::uint32_t width, std::uint32_t height) {
    // potrace breaks its root element's attributes over lines: any space before a name counts.
    const std::size_t root = svg.find("<svg");
    const std::size_t root_end = svg.find('>', root);
    if (root == std::string::npos || root_end == std::string::npos) {
        return failure("the drawing has no root element");
    }
    std::string element = svg.substr(root, root_end - root);
    for (char& c : element) {
        if (c == '\n' || c == '\t' || c == '\r') {
            c = ' ';
        }
    }
    const ValueSpan declared_width = attribute_value(element, 0, element.size(), "width");
    const ValueSpan declared_height = attribute_value(element, 0, element.size(), "height");
    if (declared_width.at == std::string::npos || declared_height.at == std::string::npos) {
        return failure("the drawing declares no size");
    }
    // The later of the two first, so that the earlier's place stays where it was found.
    const bool width_first = declared_width.at < declared_height.at;
    const ValueSpan& later = width_first ? declared_height : declared_width;
    const ValueSpan& earlier = width_first ? declared_width : declared_height;
    const std::string later_value = std::to_string(width_first ? height : width);
    const std::string earlier_value = std::to_string(width_first ? width : height);
    svg.replace(root + later.at, later.length, later_value);
    svg.replace(root + earlier.at, earlier.length, earlier_value);
    return {};
}

}  // namespace lumiplot
