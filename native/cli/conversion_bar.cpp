/*
 * Draws a conversion's share and current step on one terminal line. The watch leads each report to
 * advance, which draws it or drops it, and finish wipes the line; a mutex guards the state they
 * share.
 */
#include "cli/conversion_bar.hpp"

#include <unistd.h>

#include <cmath>
#include <string>

#include "cli/stop_signals.hpp"

namespace lumiplot::cli {

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr int bar_width = 30;

}  // namespace

ConversionBar::ConversionBar(std::FILE* stream)
    : stream_(stream), shown_(::isatty(::fileno(stream)) == 1) {}

ConversionWatch ConversionBar::watch() {
    if (!shown_) {
        return {};
    }
    return {[this](ConversionStep step, double done) { advance(step, done); }, {}};
}

void ConversionBar::advance(ConversionStep step, double done) {
    const std::lock_guard lock(mutex_);
    const double share = conversion_share(step, done);
    const auto now = std::chrono::steady_clock::now();
    // A dropped report leaves share_ as it was, so the next one is still measured against what is
    // on screen.
    if (share <= share_ || stopping() || (drawn_ && now - last_drawn_ < redraw_interval)) {
        return;
    }
    share_ = share;
    last_drawn_ = now;
    drawn_ = true;
    // A share of 0.99 fills the bar (29.7 rounds to 30), while the floored percentage still says
    // 99.
    const int filled = static_cast<int>(std::lround(share * bar_width));
    std::fprintf(stream_, "\r[%s%s] %3d%% %s\033[K", std::string(filled, '#').c_str(),
                 std::string(bar_width - filled, ' ').c_str(),
                 static_cast<int>(std::floor(share * 100)), step_name(step));
    std::fflush(stream_);
}

void ConversionBar::finish() {
    const std::lock_guard lock(mutex_);
    if (drawn_) {
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        drawn_ = false;
    }
}

}  // namespace lumiplot::cli
