#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

namespace {

// The fixed conversion's: three times enlarged, and specks under 30 of its pixels dropped.
constexpr unsigned black_and_white_scale = 3;
constexpr unsigned black_and_white_turdsize = 30;

// Colour: the image's own size, and specks under 10 pixels dropped. On an 8 MP photo in 8
// colours, three times enlarged made a drawing of 48 MB; at its own size, specks of 30 pixels
// lost detail (mean error 13 of 255) and specks of 4 made 19.7 MB, past the size of vtracer's.
constexpr unsigned colour_scale = 1;
constexpr unsigned colour_turdsize = 10;

}  // namespace

unsigned effective_scale(const TraceOptions& options) {
    if (options.mode == TraceMode::pixels) {
        return 1;
    }
    return options.scale.value_or(options.mode == TraceMode::colour ? colour_scale
                                                                    : black_and_white_scale);
}

unsigned effective_turdsize(const TraceOptions& options) {
    return options.turdsize.value_or(options.mode == TraceMode::colour ? colour_turdsize
                                                                       : black_and_white_turdsize);
}

}  // namespace lumiplot
