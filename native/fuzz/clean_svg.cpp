// The SVG clean-up on arbitrary text: it only ever removes, and leaves no white space at either
// end.
#include "engine/svg/clean_svg.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string cleaned =
        lumiplot::clean_svg(std::string_view(reinterpret_cast<const char*>(data), size));
    if (cleaned.size() > size ||
        (!cleaned.empty() && (is_ascii_space(cleaned.front()) || is_ascii_space(cleaned.back())))) {
        std::abort();
    }
    return 0;
}
