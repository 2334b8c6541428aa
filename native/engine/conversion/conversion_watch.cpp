#include "engine/conversion/conversion_watch.hpp"

#include <algorithm>
#include <array>

namespace lumiplot {

namespace {

// Where each step starts, in order, from the times of photographs of 12 and 48 MP: reading
// 5 %, enlarging 10 %, the tracer 78 %, reading and cleaning its SVG 2 %.
constexpr std::array<double, 5> step_starts{0.0, 0.05, 0.15, 0.93, 1.0 - shown_drawing_share};

}  // namespace

double conversion_share(ConversionStep step, double done) {
    const auto index = static_cast<std::size_t>(step);
    const double start = step_starts[index];
    return start + (step_starts[index + 1] - start) * std::clamp(done, 0.0, 1.0);
}

const char* step_name(ConversionStep step) {
    switch (step) {
        case ConversionStep::reading:
            return "reading";
        case ConversionStep::enlarging:
            return "enlarging";
        case ConversionStep::tracing:
            return "tracing";
        case ConversionStep::finishing:
            return "finishing";
    }
    return "reading";
}

}  // namespace lumiplot
