#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "engine/conversion/conversion_watch.hpp"

namespace lumiplot::shell {

// A conversion's progress on its way to the page: forward only, at most ten times a second, and
// the latest report sent once the interval is over, so that the page never stops short. Reports
// come from the converting threads, several at once.
class ProgressThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto interval = std::chrono::milliseconds(100);

    // What goes to the page: the share of the whole conversion done, and the step under way.
    struct News {
        double share;
        ConversionStep step;
    };
    // What to do with a report: send news now, and where the interval is not over, flush once
    // it is, after this long (asked once until the flush).
    struct Decision {
        std::optional<News> send;
        std::optional<std::chrono::milliseconds> flush_after;
    };

    Decision report(ConversionStep step, double done, Clock::time_point now = Clock::now());
    // The latest report held back, when the interval is over.
    std::optional<News> flush(Clock::time_point now = Clock::now());

  private:
    std::optional<News> take_pending(Clock::time_point now);

    std::mutex mutex_;
    double sent_share_ = -1;
    double pending_share_ = -1;
    ConversionStep pending_step_ = ConversionStep::reading;
    Clock::time_point sent_at_{};
    bool flush_asked_ = false;
};

}  // namespace lumiplot::shell
