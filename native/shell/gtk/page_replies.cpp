#include "shell/gtk/page_replies.hpp"

#include <utf8cpp/utf8.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "shell/arguments.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/main_window.hpp"

namespace lumiplot::shell::gtk {

namespace {

// One pending reply on its way to the page. Everything WebKit gave us is released on the main
// thread.
struct Delivery {
    std::weak_ptr<MainWindow> window;
    std::uint64_t generation;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::optional<std::string> traced_image;  // a conversion's: its drawing is kept for saving
    CommandReply answer;
    std::shared_ptr<const std::string> drawing;  // a conversion's resolved value, shared
};

void release(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    webkit_script_message_reply_unref(delivery->reply);
    g_object_unref(delivery->context);
    delete delivery;
}

// JavaScriptCore takes no text that is not UTF-8: it would make an empty string of a message
// that quotes a damaged file's bytes.
JSCValue* page_string(JSCContext* context, std::string_view text) {
    std::string repaired;
    if (!utf8::is_valid(text.begin(), text.end())) {
        repaired = utf8::replace_invalid(text);
        text = repaired;
    }
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

// The reply as the bridge's world takes it, { ok, value }. A string value, such as a drawing of
// hundreds of megabytes, becomes the page's string directly, in one copy; any other value goes
// as JSON text.
JSCValue* page_answer(JSCContext* context, bool ok, const nlohmann::json& other,
                      const std::string* text) {
    if (text == nullptr) {
        const nlohmann::json answer{{"ok", ok}, {"value", other}};
        return jsc_value_new_string(
            context, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    JSCValue* value = page_string(context, *text);
    JSCValue* succeeded = jsc_value_new_boolean(context, ok);
    JSCValue* answer = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(answer, "ok", succeeded);
    jsc_value_object_set_property(answer, "value", value);
    g_object_unref(succeeded);
    g_object_unref(value);
    return answer;
}

gboolean answer_page(gpointer data) {
    auto& delivery = *static_cast<Delivery*>(data);
    const auto window = delivery.window.lock();
    if (!window || window->closed()) {
        return G_SOURCE_REMOVE;
    }
    if (window->page_generation() != delivery.generation) {
        window->warn_in_console(
            "lumiplot: a command reply arrived after the page was reloaded "
            "and was dropped");
        return G_SOURCE_REMOVE;
    }
    // The last moment a cancel can take back a conversion's drawing: on this thread, as the
    // cancel itself, so the two never cross.
    const CommandReply reply = std::move(delivery.answer).settled();
    const bool resolved = reply.outcome == CommandReply::Outcome::resolved;
    const std::string* text = resolved && delivery.drawing ? delivery.drawing.get()
                              : reply.value.is_string() ? &reply.value.get_ref<const std::string&>()
                                                        : nullptr;
    JSCValue* value = page_answer(delivery.context, resolved, reply.value, text);
    webkit_script_message_reply_return_value(delivery.reply, value);
    g_object_unref(value);
    if (delivery.traced_image && resolved && delivery.drawing) {
        window->remember_drawing(
            Drawing{std::move(*delivery.traced_image), std::move(delivery.drawing)});
    }
    return G_SOURCE_REMOVE;
}

void hand_to_main_thread(Delivery* delivery, GSourceFunc function) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, function, delivery, release);
}

// Runs the call on the main thread with the window, while it is open and on the same page.
void with_window_on_main_thread(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                                std::function<void(MainWindow&)> call) {
    struct Call {
        std::weak_ptr<MainWindow> window;
        std::uint64_t generation;
        std::function<void(MainWindow&)> call;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto& call = *static_cast<Call*>(data);
            const auto window = call.window.lock();
            if (window && !window->closed() && window->page_generation() == call.generation) {
                call.call(*window);
            }
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(window), generation, std::move(call)},
        [](gpointer data) { delete static_cast<Call*>(data); });
}

constexpr auto progress_interval = std::chrono::milliseconds(100);

class PageReply final : public ReplyTarget {
  public:
    PageReply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
              WebKitScriptMessageReply* reply, JSCContext* context,
              std::optional<std::string> traced_image)
        : delivery_(new Delivery{std::move(window),
                                 generation,
                                 webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(context)),
                                 std::move(traced_image),
                                 {},
                                 {}}) {
        if (const auto owner = delivery_->window.lock()) {
            pictures_ = owner->pictures();
        }
    }

    ~PageReply() override {
        if (delivery_ != nullptr) {
            hand_to_main_thread(delivery_, [](gpointer) { return G_SOURCE_REMOVE; });
        }
    }

    void deliver(CommandReply reply) override {
        if (delivery_->traced_image && reply.outcome == CommandReply::Outcome::resolved &&
            reply.value.is_string()) {
            delivery_->drawing =
                std::make_shared<const std::string>(std::move(reply.value.get_ref<std::string&>()));
            reply.value = nullptr;
            if (pictures_) {
                pictures_->take_drawing(delivery_->drawing);
            }
        }
        delivery_->answer = std::move(reply);
        hand_to_main_thread(std::exchange(delivery_, nullptr), answer_page);
    }

    // From the converting threads: forward only, and at most ten times a second.
    void progress(ConversionStep step, double done) override {
        const double share = conversion_share(step, done);
        {
            const std::lock_guard lock(progress_mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (share <= sent_share_ || now - sent_at_ < progress_interval) {
                return;
            }
            sent_share_ = share;
            sent_at_ = now;
        }
        with_window_on_main_thread(window(), generation(), [share, step](MainWindow& window) {
            window.conversion_progress(share, step_name(step));
        });
    }

    void raster_written(const std::string& raster_path) override {
        if (!pictures_) {
            return;
        }
        // Without its raster the page only goes without the preview.
        if (const auto size = pictures_->take_raster(raster_path)) {
            with_window_on_main_thread(window(), generation(), [size = *size](MainWindow& window) {
                window.raster_ready(size);
            });
        }
    }

  private:
    std::weak_ptr<MainWindow> window() const { return delivery_->window; }
    std::uint64_t generation() const { return delivery_->generation; }

    Delivery* delivery_;
    std::shared_ptr<ConversionPictures> pictures_;
    std::mutex progress_mutex_;
    double sent_share_ = -1;
    std::chrono::steady_clock::time_point sent_at_{};
};

}  // namespace

Result<BridgeRequest> parse_request(JSCValue* message) {
    if (!jsc_value_is_string(message)) {
        return failure("malformed bridge message");
    }
    CharPtr text(jsc_value_to_string(message));
    auto request = nlohmann::json::parse(text.get(), nullptr, false);
    if (!request.is_object() || !request["kind"].is_string() || !request["name"].is_string()) {
        return failure("malformed bridge message");
    }
    return BridgeRequest{request["kind"].get<std::string>(), request["name"].get<std::string>(),
                         std::move(request["args"])};
}

std::optional<std::string> traced_image(const BridgeRequest& request) {
    if (request.kind != "command" || request.name != "vectorize") {
        return std::nullopt;
    }
    auto path = string_member(request.arguments, request.name, "path");
    return path ? std::optional(std::move(*path)) : std::nullopt;
}

std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context,
                                        std::optional<std::string> traced_image) {
    return std::make_unique<PageReply>(std::move(window), generation, reply, context,
                                       std::move(traced_image));
}

}  // namespace lumiplot::shell::gtk
