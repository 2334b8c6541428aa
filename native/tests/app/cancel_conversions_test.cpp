#include <gtest/gtest.h>

#include <future>

#include "app/conversions.hpp"
#include "app/router.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::block_tracer_output;
using testing::children_named;
using testing::eventually;
using testing::fixture;
using testing::list_tree;
using Outcome = shell::CommandReply::Outcome;

// vectorize calls as the page makes them, converting with the real potrace under a TMPDIR of
// the test's own.
class CancelConversions : public ::testing::Test {
  protected:
    std::future<testing::ReceivedReply> vectorize() {
        return testing::make_call("vectorize", {{"path", fixture("conversion/disc.png")}}, window_,
                                  route_command);
    }

    // The reply as the page takes it, now.
    shell::CommandReply converted() { return vectorize().get().reply.settled(); }

    static void expect_cancelled(const shell::CommandReply& reply) {
        EXPECT_EQ(reply.outcome, Outcome::rejected);
        EXPECT_EQ(reply.value, "Tracing cancelled");
    }

    const testing::TempDir tmpdir_;
    const testing::ScopedEnvironment environment_{"TMPDIR", tmpdir_.path().c_str()};
    const std::shared_ptr<testing::FakeWindow> window_ = std::make_shared<testing::FakeWindow>();
};

TEST_F(CancelConversions, RunningCallIsRejectedItsPotraceEndedAndItsFilesRemoved) {
    const auto normal = converted();
    ASSERT_EQ(normal.outcome, Outcome::resolved) << normal.value;
    const auto workspace = block_tracer_output(tmpdir_.path());
    auto running = vectorize();
    ASSERT_TRUE(eventually([] { return !children_named("potrace").empty(); }));

    cancel_conversions();
    expect_cancelled(running.get().reply.settled());
    EXPECT_EQ(children_named("potrace"), std::vector<pid_t>{});
    EXPECT_EQ(list_tree(workspace), std::vector<std::string>{});

    const auto next = converted();
    EXPECT_EQ(next.outcome, Outcome::resolved);
    EXPECT_EQ(next.value, normal.value);
}

TEST_F(CancelConversions, QueuedCallIsRejectedWithoutConverting) {
    // As many tasks as workers go first and wait, so the call waits in the queue behind them.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    for (unsigned worker = 0; worker < worker_count_per_core(); ++worker) {
        conversion_workers().submit([released] { released.wait(); });
    }
    auto queued = vectorize();
    cancel_conversions();
    release.set_value();
    expect_cancelled(queued.get().reply.settled());
    EXPECT_EQ(list_tree(tmpdir_.path()), std::vector<std::string>{});

    EXPECT_EQ(converted().outcome, Outcome::resolved);
}

// Converted, but the drawing is not with the page yet: a cancel still takes it back.
TEST_F(CancelConversions, DrawingOnItsWayToThePageIsStillCancelled) {
    shell::CommandReply on_its_way = vectorize().get().reply;
    ASSERT_EQ(on_its_way.outcome, Outcome::resolved) << on_its_way.value;
    cancel_conversions();
    expect_cancelled(std::move(on_its_way).settled());
    EXPECT_EQ(list_tree(tmpdir_.path()).size(), 1u);  // the private directory, empty
}

// A caller that shows the summary gets the drawing in its file, the same text, and nothing is
// left under TMPDIR but the private directory; a cancel takes it back as it takes back a text.
TEST_F(CancelConversions, DrawingForASummaryComesInItsFile) {
    const auto text = converted();
    ASSERT_EQ(text.outcome, Outcome::resolved) << text.value;
    const auto summary_call = [this] {
        return testing::make_call("vectorize",
                                  {{"path", fixture("conversion/disc.png")}, {"reply", "summary"}},
                                  window_, route_command);
    };
    auto in_file = summary_call().get().reply.settled();
    ASSERT_EQ(in_file.outcome, Outcome::resolved) << in_file.value;
    EXPECT_EQ(in_file.value, nullptr);
    ASSERT_TRUE(in_file.drawing.has_value());
    const auto read = read_drawing_text(*in_file.drawing);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, text.value.get<std::string>());
    EXPECT_EQ(list_tree(tmpdir_.path()).size(), 1u);

    shell::CommandReply on_its_way = summary_call().get().reply;
    cancel_conversions();
    const auto cancelled = std::move(on_its_way).settled();
    expect_cancelled(cancelled);
    EXPECT_FALSE(cancelled.drawing.has_value());
}

TEST_F(CancelConversions, WithNothingPendingChangesNothing) {
    cancel_conversions();
    const auto first = converted();
    ASSERT_EQ(first.outcome, Outcome::resolved) << first.value;
    cancel_conversions();
    EXPECT_EQ(converted().value, first.value);
}

}  // namespace
}  // namespace lumiplot
