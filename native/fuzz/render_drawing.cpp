// The drawing renderer on arbitrary text, at a size taken from the text's length (so that the
// seeds stay whole SVG files): a failure says why, a picture has the size asked for, and what
// the renderer draws its facts accept.
#include "engine/render/render_drawing.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view svg(reinterpret_cast<const char*>(data), size);
    const auto width = static_cast<std::uint32_t>(1 + size % 61);
    const auto height = static_cast<std::uint32_t>(1 + size / 61 % 47);
    const auto rendered = lumiplot::render_drawing(svg, width, height);
    const auto facts = lumiplot::drawing_facts(svg);
    if (!rendered) {
        if (rendered.error().empty()) {
            std::abort();
        }
    } else if (rendered->width != width || rendered->height != height ||
               rendered->coverage.size() != std::size_t{width} * height || !facts) {
        std::abort();
    }
    if (facts && !(std::isfinite(facts->width) && std::isfinite(facts->height) &&
                   facts->width > 0 && facts->height > 0)) {
        std::abort();
    }
    if (!facts && facts.error().empty()) {
        std::abort();
    }
    return 0;
}
