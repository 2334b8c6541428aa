/*
 * Drives one ProgressThrottle with made-up clock times, so nothing sleeps and the 100 ms interval
 * is exact. Reports are sent, held for a flush or dropped, and the later checks depend on the
 * state that the calls before them left.
 */
#include "shell/progress_throttle.hpp"

#include <gtest/gtest.h>

namespace lumiplot::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressThrottle::Clock;

TEST(ProgressThrottle, SendsAtMostTenTimesASecondForwardOnlyAndTheLatestAtTheEnd) {
    ProgressThrottle throttle;
    const Clock::time_point start{10s};
    const auto first = throttle.report(ConversionStep::tracing, 0.1, start);
    ASSERT_TRUE(first.send.has_value());
    EXPECT_EQ(first.send->share, conversion_share(ConversionStep::tracing, 0.1));
    EXPECT_EQ(first.send->step, ConversionStep::tracing);

    // Within the interval: held back, and one flush asked for when it is over.
    const auto held = throttle.report(ConversionStep::tracing, 0.2, start + 30ms);
    EXPECT_FALSE(held.send.has_value());
    EXPECT_EQ(held.flush_after, 70ms);
    // A flush is already due from the call before, so no second one is asked for; 0.3 replaces 0.2
    // as the held value.
    const auto later = throttle.report(ConversionStep::tracing, 0.3, start + 40ms);
    EXPECT_FALSE(later.send.has_value());
    EXPECT_FALSE(later.flush_after.has_value());
    // Never backwards.
    EXPECT_FALSE(throttle.report(ConversionStep::reading, 1.0, start + 200ms).send.has_value());

    const auto flushed = throttle.flush(start + 100ms);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->share, conversion_share(ConversionStep::tracing, 0.3));
    EXPECT_FALSE(throttle.flush(start + 300ms).has_value()) << "nothing new to send";

    // 250 ms is 150 ms after the last send, the flush at 100 ms, so this goes out at once; the
    // empty flush did not restart the interval.
    const auto next = throttle.report(ConversionStep::finishing, 1.0, start + 250ms);
    ASSERT_TRUE(next.send.has_value());
    EXPECT_EQ(next.send->step, ConversionStep::finishing);
}

}  // namespace
}  // namespace lumiplot::shell
