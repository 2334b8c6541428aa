#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/command.hpp"

namespace lumiplot::testing {

// A reply as the page would get it, and the thread it was sent from.
struct ReceivedReply {
    shell::CommandReply reply;
    std::thread::id thread;
};

class RecordingTarget final : public shell::ReplyTarget {
  public:
    explicit RecordingTarget(std::promise<ReceivedReply> promise) : promise_(std::move(promise)) {}
    void deliver(shell::CommandReply reply) override {
        promise_.set_value({std::move(reply), std::this_thread::get_id()});
    }

  private:
    std::promise<ReceivedReply> promise_;
};

// Stands in for the window and its clipboard where no window exists; a test of the real
// clipboard runs the application under Xvfb.
class FakeWindow final : public shell::Window,
                         public shell::ApplicationContext,
                         public shell::ClipboardService {
  public:
    const std::string& label() const override { return label_; }
    shell::ApplicationContext& context() override { return *this; }
    shell::ClipboardService& clipboard() override { return *this; }
    Status write_text(std::string text) override {
        if (refuse_writes) {
            return failure("Failed to write to the clipboard: refused");
        }
        clipboard_text = std::move(text);
        return {};
    }

    bool refuse_writes = false;
    std::optional<std::string> clipboard_text;

  private:
    std::string label_ = "main";
};

// Makes a call as the bridge would and hands back the future of its one reply.
inline std::future<ReceivedReply> make_call(std::string name, nlohmann::json arguments,
                                            std::shared_ptr<FakeWindow> window,
                                            void (*handler)(shell::CommandCall)) {
    std::promise<ReceivedReply> promise;
    auto reply = promise.get_future();
    handler(shell::CommandCall{
        std::move(name), std::move(arguments), std::move(window),
        shell::ReplyChannel(std::make_unique<RecordingTarget>(std::move(promise)))});
    return reply;
}

}  // namespace lumiplot::testing
