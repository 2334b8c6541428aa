#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

namespace {

// The fixed conversion's: three times enlarged, and specks under 30 of its pixels dropped.
constexpr unsigned black_and_white_scale = 3;
constexpr unsigned black_and_white_turdsize = 30;

// Colour: the image's own size, and specks of up to 5 pixels dropped. On the 8 MP landscape
// photo in 8 colours, three times enlarged made a drawing of 48 MB; at its own size, specks of
// 30 pixels lost detail (a mean error of 12.0 of 255), specks of 4 made 16.3 MB, past the
// 15.8 MB of vtracer's, and specks of 5 give 15.0 MB and 11.0.
constexpr unsigned colour_scale = 1;
constexpr unsigned colour_turdsize = 5;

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
