/*
 * Wraps the reply target of a conversion so that a failure is put into words for the user on its
 * way through. One wrapper sends a notice to the main thread and forwards the reply unchanged, the
 * other rewrites the rejected value itself. Both count a rejection as a failure only if its value
 * is a string other than conversion_cancelled, and both own the target they forward to.
 */
#include "shell/gtk/conversion_failures.hpp"

#include <glib.h>

#include "engine/conversion/vectorize.hpp"

namespace lumiplot::shell::gtk {

namespace {

struct Telling {
    std::function<void(Notice)> tell;
    Notice notice;
};

class FailureTeller final : public ReplyTarget {
  public:
    FailureTeller(std::unique_ptr<ReplyTarget> reply, std::string image,
                  std::function<void(Notice)> tell)
        : reply_(std::move(reply)), image_(std::move(image)), tell_(std::move(tell)) {}

    void deliver(CommandReply reply) override {
        // is_string has to be tested before get, which throws for a value of another type.
        if (reply.outcome == CommandReply::Outcome::rejected && reply.value.is_string() &&
            reply.value.get<std::string>() != conversion_cancelled) {
            tell_on_main_thread(conversion_failed(image_, reply.value.get<std::string>()));
        }
        reply_->deliver(std::move(reply));
    }

    void progress(ConversionStep step, double done) override { reply_->progress(step, done); }
    void raster_written(const std::string& path) override { reply_->raster_written(path); }

  private:
    // Moves tell_ away, so it can run once for each FailureTeller.
    void tell_on_main_thread(Notice notice) {
        // Runs the function directly if this thread already owns the main context, else queues it
        // there. The Telling is freed by the last argument after the call.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                const auto& telling = *static_cast<Telling*>(data);
                telling.tell(telling.notice);
                return G_SOURCE_REMOVE;
            },
            new Telling{std::move(tell_), std::move(notice)},
            [](gpointer data) { delete static_cast<Telling*>(data); });
    }

    std::unique_ptr<ReplyTarget> reply_;
    std::string image_;
    std::function<void(Notice)> tell_;
};

// A failure of a listed image is told in the list, as the notice would tell it.
class FailureWording final : public ReplyTarget {
  public:
    explicit FailureWording(std::unique_ptr<ReplyTarget> reply) : reply_(std::move(reply)) {}

    void deliver(CommandReply reply) override {
        if (reply.outcome == CommandReply::Outcome::rejected && reply.value.is_string() &&
            reply.value.get<std::string>() != conversion_cancelled) {
            Notice verdict = failure_verdict(reply.value.get<std::string>());
            // From here the value is an object, no longer a string: a FailureTeller receiving this
            // reply would not see a failure. Where both wrappers are used, the teller must be the
            // outer one.
            reply.value = {{"title", std::move(verdict.title)},
                           {"cause", std::move(verdict.cause)}};
        }
        reply_->deliver(std::move(reply));
    }

    void progress(ConversionStep step, double done) override { reply_->progress(step, done); }
    void raster_written(const std::string& path) override { reply_->raster_written(path); }

  private:
    std::unique_ptr<ReplyTarget> reply_;
};

}  // namespace

std::unique_ptr<ReplyTarget> wording_failures(std::unique_ptr<ReplyTarget> reply) {
    return std::make_unique<FailureWording>(std::move(reply));
}

std::unique_ptr<ReplyTarget> telling_failures(std::unique_ptr<ReplyTarget> reply, std::string image,
                                              std::function<void(Notice)> tell) {
    return std::make_unique<FailureTeller>(std::move(reply), std::move(image), std::move(tell));
}

}  // namespace lumiplot::shell::gtk
