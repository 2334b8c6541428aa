#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "app/conversion_request.hpp"
#include "engine/common/result.hpp"
#include "engine/conversion/conversion_failure.hpp"
#include "engine/conversion/conversion_watch.hpp"
#include "engine/conversion/drawing_file.hpp"

// What the application layer sees of the shell: calls from the page, their replies and the
// services reached through the calling window. Nothing here names a platform.
namespace lumiplot::shell {

// The outcome of one call. Every rejection value is a JSON string holding an English message.
struct CommandReply {
    enum class Outcome { resolved, rejected };
    Outcome outcome;
    nlohmann::json value;
    // A resolution that a stop may still take back: until the value is with the page, a stop
    // requested through this token turns it into a rejection with the withdrawal.
    std::stop_token withdrawn_by;
    nlohmann::json withdrawal;
    // A conversion's drawing handed over in its file, in place of its text as the value (null).
    std::optional<DrawingFile> drawing;
    // What became of a rejected call, beside its message.
    FailureKind failure = FailureKind::other;

    // What the page is to get, decided now.
    CommandReply settled() &&;
};

// Where a back end sends a reply; deliver may be called from any thread, and only once.
class ReplyTarget {
  public:
    virtual ~ReplyTarget() = default;
    virtual void deliver(CommandReply reply) = 0;
    // The call is a conversion, and this is what it asks for: told on the calling thread before
    // the conversion starts, for a caller that shows its news.
    virtual void conversion_starts(const ConversionRequest& /*request*/) {}
    // News of a conversion before its reply, for a caller that shows it: from the converting
    // threads, several at once, never after deliver.
    virtual void progress(ConversionStep /*step*/, double /*done*/) {}
    virtual void raster_written(const std::string& /*raster_path*/) {}
};

// Single use: the first reply consumes the channel and later ones are ignored. A channel
// dropped without a reply rejects, so the page's promise always settles.
class ReplyChannel {
  public:
    explicit ReplyChannel(std::unique_ptr<ReplyTarget> target);
    ReplyChannel(ReplyChannel&&) noexcept = default;
    ReplyChannel& operator=(ReplyChannel&& other) noexcept;
    ~ReplyChannel();

    void resolve(nlohmann::json value);
    void reject(nlohmann::json value, FailureKind failure = FailureKind::other);
    void conversion_starts(const ConversionRequest& request);
    // Resolves, unless a stop is requested through the token before the page has the value:
    // then it rejects with the withdrawal instead.
    void resolve_unless_stopped(nlohmann::json value, std::stop_token stop,
                                nlohmann::json withdrawal);
    // The same, with a conversion's drawing in its file for the value.
    void resolve_unless_stopped(DrawingFile drawing, std::stop_token stop,
                                nlohmann::json withdrawal);
    // Passes a conversion's news to the caller until the reply; must not outlive the channel.
    ConversionWatch watch();

  private:
    void send(CommandReply reply);

    std::unique_ptr<ReplyTarget> target_;
};

// One handle to the system clipboard, shared by everything that writes to it.
class ClipboardService {
  public:
    virtual ~ClipboardService() = default;
    // Replaces the clipboard's contents with the text; returns once the clipboard holds it.
    virtual Status write_text(std::string text) = 0;
};

// Application-wide services, alive until the process ends.
class ApplicationContext {
  public:
    virtual ~ApplicationContext() = default;
    virtual ClipboardService& clipboard() = 0;
};

// The window whose page made a call. It may close while a call is still running.
class Window {
  public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual ApplicationContext& context() = 0;
};

// One call from the page to an application command. Moved, never shared.
struct CommandCall {
    std::string name;
    nlohmann::json arguments;
    std::shared_ptr<Window> window;
    ReplyChannel reply;
};

// The application's one handler for commands, run on the main thread one call at a time.
using CommandHandler = std::function<void(CommandCall)>;

// What the desktop's own controls (Escape, the menu's Cancel Tracing) ask of the application
// beside the page's calls: to stop every conversion under way, whose calls are then rejected.
// Run on the main thread.
using CancelHandler = std::function<void()>;

}  // namespace lumiplot::shell
