/*
 * Thins out progress reports by holding back the furthest one until the interval has passed. The
 * caller sends what report returns and calls flush after the delay it is given.
 */
#include "shell/progress_throttle.hpp"

#include <algorithm>

namespace lumiplot::shell {

ProgressThrottle::Decision ProgressThrottle::report(ConversionStep step, double done,
                                                    Clock::time_point now) {
    const double share = conversion_share(step, done);
    const std::lock_guard lock(mutex_);
    // Threads can report out of order; a share no further than one sent or held back is dropped.
    if (share <= std::max(sent_share_, pending_share_)) {
        return {};
    }
    pending_share_ = share;
    pending_step_ = step;
    const auto wait = sent_at_ + interval - now;
    if (wait <= Clock::duration::zero()) {
        return {take_pending(now), std::nullopt};
    }
    if (flush_asked_) {
        return {};
    }
    flush_asked_ = true;
    // Rounded up, so that the flush does not come early: 69.4 ms left becomes 70.
    return {std::nullopt, std::chrono::ceil<std::chrono::milliseconds>(wait)};
}

std::optional<ProgressThrottle::News> ProgressThrottle::flush(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    // Cleared even if nothing is sent, or no later report could ask for a flush.
    flush_asked_ = false;
    return take_pending(now);
}

// Under the lock.
std::optional<ProgressThrottle::News> ProgressThrottle::take_pending(Clock::time_point now) {
    // A report may have sent the pending share before the flush came.
    if (pending_share_ <= sent_share_) {
        return std::nullopt;
    }
    sent_share_ = pending_share_;
    sent_at_ = now;
    return News{sent_share_, pending_step_};
}

}  // namespace lumiplot::shell
