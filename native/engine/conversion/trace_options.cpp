#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

namespace {

// The fixed conversion's: three times enlarged, and specks under 30 of its pixels dropped.
constexpr unsigned black_and_white_scale = 3;
constexpr unsigned black_and_white_turdsize = 30;

}  // namespace

unsigned effective_scale(const TraceOptions& options) {
    return options.scale.value_or(black_and_white_scale);
}

unsigned effective_turdsize(const TraceOptions& options) {
    return options.turdsize.value_or(black_and_white_turdsize);
}

}  // namespace lumiplot
