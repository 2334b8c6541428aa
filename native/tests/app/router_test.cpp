/*
 * Sends commands through route_command as the bridge would and checks the one reply that comes
 * back. make_call returns a future that holds the reply and the thread it was sent from, so a test
 * waits in get() whether the command answers at once or from another thread. copy_to_clipboard
 * replies on the calling thread, vectorize on a worker. The last test covers the ReplyChannel
 * under all of this, whose rejection on being dropped keeps a waiting caller from hanging.
 */
#include "app/router.hpp"

#include <gtest/gtest.h>

#include "fake_shell.hpp"

namespace lumiplot {
namespace {

using testing::FakeWindow;
using testing::make_call;
using Outcome = shell::CommandReply::Outcome;

// The key and the command each appear twice. For "svg" and "copy_to_clipboard" the text ends in
// "command copy_to_clipboard missing required key svg".
std::string missing_key(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

// found is the JSON type, with its value in backquotes for numbers and booleans, such as "integer
// `5`", and the bare type for "map", "sequence" and "null".
std::string wrong_type(const std::string& key, const std::string& command,
                       const std::string& found) {
    return "invalid args `" + key + "` for command `" + command + "`: invalid type: " + found +
           ", expected a string";
}

struct Rejection {
    std::string name;
    nlohmann::json arguments;
    std::string message;
};

class RouterRejects : public ::testing::TestWithParam<Rejection> {};

TEST_P(RouterRejects, WithTheExactMessage) {
    const auto window = std::make_shared<FakeWindow>();
    window->clipboard_text = "held";
    // get() blocks until the reply is in, which the vectorize rows need because their reply comes
    // from another thread.
    const auto [reply, thread] =
        make_call(GetParam().name, GetParam().arguments, window, route_command).get();
    EXPECT_EQ(reply.outcome, Outcome::rejected);
    EXPECT_EQ(reply.value, GetParam().message);
    // Whatever the reason for the rejection, the clipboard must keep its text.
    EXPECT_EQ(window->clipboard_text, "held");
}

// Names match exactly: a capital, a trailing space or hyphens for underscores make an unknown
// command, and the name is quoted unchanged, hence the two spaces after "vectorize ". Null or an
// array as arguments counts as an object without the key. Floating point numbers are written out
// without an exponent, so 1e21 gains ".0" and 1e-7 becomes 0.0000001, while the largest unsigned
// 64-bit number stays an integer. The last row has good arguments and fails in the conversion.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterRejects,
    ::testing::Values(
        Rejection{"render", {}, "command render not found"},
        Rejection{"Vectorize", {{"path", "/x.png"}}, "command Vectorize not found"},
        Rejection{"vectorize ", {{"path", "/x.png"}}, "command vectorize  not found"},
        Rejection{"copy-to-clipboard", {{"svg", "x"}}, "command copy-to-clipboard not found"},
        Rejection{"", {}, "command  not found"},
        Rejection{"copy_to_clipboard", nlohmann::json::object(),
                  missing_key("svg", "copy_to_clipboard")},
        Rejection{"copy_to_clipboard", nullptr, missing_key("svg", "copy_to_clipboard")},
        Rejection{"copy_to_clipboard", {{"Svg", "x"}}, missing_key("svg", "copy_to_clipboard")},
        Rejection{"copy_to_clipboard",
                  {{"svg", 5}},
                  wrong_type("svg", "copy_to_clipboard", "integer `5`")},
        Rejection{"copy_to_clipboard",
                  {{"svg", -3}},
                  wrong_type("svg", "copy_to_clipboard", "integer `-3`")},
        Rejection{"copy_to_clipboard",
                  {{"svg", true}},
                  wrong_type("svg", "copy_to_clipboard", "boolean `true`")},
        Rejection{"copy_to_clipboard",
                  {{"svg", nlohmann::json::object()}},
                  wrong_type("svg", "copy_to_clipboard", "map")},
        Rejection{"vectorize", nlohmann::json::array(), missing_key("path", "vectorize")},
        Rejection{"vectorize", {{"path", nullptr}}, wrong_type("path", "vectorize", "null")},
        Rejection{
            "vectorize", {{"path", false}}, wrong_type("path", "vectorize", "boolean `false`")},
        Rejection{
            "vectorize", {{"path", 2.5}}, wrong_type("path", "vectorize", "floating point `2.5`")},
        Rejection{"vectorize",
                  {{"path", 1e21}},
                  wrong_type("path", "vectorize", "floating point `1000000000000000000000.0`")},
        Rejection{"vectorize",
                  {{"path", 1e-7}},
                  wrong_type("path", "vectorize", "floating point `0.0000001`")},
        Rejection{"vectorize",
                  {{"path", 18446744073709551615u}},
                  wrong_type("path", "vectorize", "integer `18446744073709551615`")},
        Rejection{"vectorize", {{"path", {"/x.png"}}}, wrong_type("path", "vectorize", "sequence")},
        Rejection{"vectorize",
                  {{"path", "/no/such/image.png"}},
                  "Failed to open image: No such file or directory (os error 2)"}));

TEST(Router, CopyResolvesWithNullOnceTheTextIsOnTheClipboard) {
    const auto window = std::make_shared<FakeWindow>();
    // The additional key "path" must be ignored, and the accented letter must reach the clipboard
    // with its bytes unchanged.
    const auto [reply, thread] =
        make_call("copy_to_clipboard", {{"svg", "<svg>é</svg>"}, {"path", "ignored"}}, window,
                  route_command)
            .get();
    EXPECT_EQ(reply.outcome, Outcome::resolved);
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(window->clipboard_text, "<svg>é</svg>");
    // The reply was sent from inside the call itself, with no worker involved.
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(Router, CopyRejectsWhenTheClipboardRefuses) {
    const auto window = std::make_shared<FakeWindow>();
    window->refuse_writes = true;
    const auto [reply, thread] =
        make_call("copy_to_clipboard", {{"svg", "x"}}, window, route_command).get();
    EXPECT_EQ(reply.outcome, Outcome::rejected);
    // The clipboard's own error text is passed on with nothing added.
    EXPECT_EQ(reply.value, "Failed to write to the clipboard: refused");
}

TEST(Router, VectorizeRepliesFromAWorkerThread) {
    // A null path needs no image and is rejected at once, yet even this early failure must be sent
    // from the worker.
    const auto [reply, thread] =
        make_call("vectorize", {{"path", nullptr}}, std::make_shared<FakeWindow>(), route_command)
            .get();
    EXPECT_EQ(reply.outcome, Outcome::rejected);
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(ReplyChannel, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    // Each channel gets a promise of its own, since a promise can be fulfilled once. A second
    // set_value throws, so the channel must swallow the later answer before it reaches the target.
    std::promise<testing::ReceivedReply> answered, dropped;
    auto first = answered.get_future(), second = dropped.get_future();
    {
        shell::ReplyChannel channel(
            std::make_unique<testing::RecordingTarget>(std::move(answered)));
        channel.resolve("first");
        channel.reject("second");
        // Goes out of scope at the end of this block without an answer. Its destructor has to send
        // the rejection, or second.get() below would wait for ever.
        shell::ReplyChannel unanswered(
            std::make_unique<testing::RecordingTarget>(std::move(dropped)));
    }
    EXPECT_EQ(first.get().reply.value, "first");
    const auto reply = second.get().reply;
    EXPECT_EQ(reply.outcome, Outcome::rejected);
    EXPECT_EQ(reply.value, "command ended without a reply");
}

}  // namespace
}  // namespace lumiplot
