#include "shell/gtk/page_replies.hpp"

#include <utf8cpp/utf8.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "shell/arguments.hpp"
#include "shell/drawing_summary.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/progress_throttle.hpp"

namespace lumiplot::shell::gtk {

namespace {

// What a conversion call asks of the shell: the image it names, so that its result can be saved
// beside it, and whether the page takes a summary of the drawing in place of its text.
struct TracedImage {
    std::string path;
    bool summary = false;
    // An image of the list the page shows: its drawing is kept with the list's, and its news
    // names it.
    std::optional<ListedImage> listed;
    // The window's count of conversions of one image, this one's.
    std::uint64_t conversion = 0;
};

// One pending reply on its way to the page. Everything WebKit gave us is released on the main
// thread.
struct Delivery {
    std::weak_ptr<ReplyOwner> window;
    std::uint64_t generation;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::optional<TracedImage> traced_image;  // a conversion's: its drawing is kept for saving
    CommandReply answer;
    std::shared_ptr<const std::string> drawing;  // the text the page gets, where it gets the text
    std::optional<nlohmann::json> summary;       // what the page gets of it, where it asked
    std::optional<ParkedDrawing> parked;         // the drawing, put aside for saving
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

// A failed conversion of one image is told in the notice, as the page shows its failure; one of
// a listed image is told in the list, in the notice's words.
void tell_failure(ReplyOwner& window, const TracedImage& traced, CommandReply& reply) {
    if (reply.outcome != CommandReply::Outcome::rejected || !reply.value.is_string() ||
        reply.failure == FailureKind::cancelled) {
        return;
    }
    if (!traced.listed) {
        window.tell(conversion_failed(traced.path, reply.failure, reply.value.get<std::string>()));
        return;
    }
    Notice verdict = failure_verdict(reply.failure, reply.value.get<std::string>());
    reply.value = {{"title", std::move(verdict.title)}, {"cause", std::move(verdict.cause)}};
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
    CommandReply reply = std::move(delivery.answer).settled();
    if (delivery.traced_image) {
        tell_failure(*window, *delivery.traced_image, reply);
    }
    const bool resolved = reply.outcome == CommandReply::Outcome::resolved;
    const bool summarised = resolved && delivery.summary;
    const std::string* text = nullptr;
    if (!summarised && resolved && delivery.drawing) {
        text = delivery.drawing.get();
    } else if (!summarised && reply.value.is_string()) {
        text = &reply.value.get_ref<const std::string&>();
    }
    JSCValue* value =
        page_answer(delivery.context, resolved, summarised ? *delivery.summary : reply.value, text);
    webkit_script_message_reply_return_value(delivery.reply, value);
    g_object_unref(value);
    if (delivery.traced_image && resolved && delivery.parked) {
        window->remember_drawing(delivery.traced_image->listed, std::move(*delivery.parked));
    }
    return G_SOURCE_REMOVE;
}

void hand_to_main_thread(Delivery* delivery, GSourceFunc function) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, function, delivery, release);
}

// Runs the call on the main thread with the window, while it is open and on the same page.
void with_window_on_main_thread(std::weak_ptr<ReplyOwner> window, std::uint64_t generation,
                                std::function<void(ReplyOwner&)> call) {
    struct Call {
        std::weak_ptr<ReplyOwner> window;
        std::uint64_t generation;
        std::function<void(ReplyOwner&)> call;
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

// A conversion's progress on its way to the page, as the throttle lets it through; the latest
// report held back goes once the interval is over.
class ProgressToPage : public std::enable_shared_from_this<ProgressToPage> {
  public:
    ProgressToPage(std::weak_ptr<ReplyOwner> window, std::uint64_t generation,
                   std::optional<ListedImage> listed, std::uint64_t conversion)
        : window_(std::move(window)),
          generation_(generation),
          listed_(listed),
          conversion_(conversion) {}

    // From the converting threads.
    void report(ConversionStep step, double done) {
        const ProgressThrottle::Decision decision = throttle_.report(step, done);
        if (decision.send) {
            send(*decision.send);
        }
        if (decision.flush_after) {
            schedule_flush(*decision.flush_after);
        }
    }

  private:
    void schedule_flush(std::chrono::milliseconds wait) {
        GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) {
                auto& self = **static_cast<std::shared_ptr<ProgressToPage>*>(data);
                if (const auto news = self.throttle_.flush()) {
                    self.send(*news);
                }
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<ProgressToPage>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<ProgressToPage>*>(data); });
        g_source_attach(timer, nullptr);
        g_source_unref(timer);
    }

    void send(ProgressThrottle::News news) {
        with_window_on_main_thread(
            window_, generation_,
            [news, listed = listed_, conversion = conversion_](ReplyOwner& window) {
                window.conversion_progress(news.share, step_name(news.step), listed, conversion);
            });
    }

    const std::weak_ptr<ReplyOwner> window_;
    const std::uint64_t generation_;
    const std::optional<ListedImage> listed_;
    const std::uint64_t conversion_;
    ProgressThrottle throttle_;
};

class PageReply final : public ReplyTarget {
  public:
    PageReply(std::weak_ptr<ReplyOwner> window, std::uint64_t generation,
              WebKitScriptMessageReply* reply, JSCContext* context)
        : delivery_(new Delivery{std::move(window),
                                 generation,
                                 webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(context)),
                                 {},
                                 {},
                                 {},
                                 {},
                                 {}}) {}

    // On the main thread, before the conversion starts.
    void conversion_starts(const ConversionRequest& request) override {
        const auto owner = delivery_->window.lock();
        if (!owner) {
            return;
        }
        const bool listed = request.listed.has_value();
        const std::uint64_t conversion = owner->conversion_starts(request);
        delivery_->traced_image =
            TracedImage{request.path, request.reply == ConversionRequest::Reply::summary,
                        request.listed, conversion};
        // A listed image's pictures are made when the page shows it; its raster is kept while it
        // traces, for then.
        if (!listed) {
            pictures_ = owner->pictures();
        } else {
            listed_rasters_ = owner->pictures();
        }
        progress_ = std::make_shared<ProgressToPage>(delivery_->window, delivery_->generation,
                                                     request.listed, conversion);
    }

    ~PageReply() override {
        let_listed_raster_go();
        if (delivery_ != nullptr) {
            hand_to_main_thread(delivery_, [](gpointer) { return G_SOURCE_REMOVE; });
        }
    }

    void deliver(CommandReply reply) override {
        let_listed_raster_go();
        const bool resolved = reply.outcome == CommandReply::Outcome::resolved;
        if (delivery_->traced_image && resolved && reply.drawing) {
            take_drawing(std::move(*reply.drawing), reply);
            reply.drawing.reset();
        } else if (delivery_->traced_image && resolved && reply.value.is_string()) {
            take_text(std::make_shared<const std::string>(
                std::move(reply.value.get_ref<std::string&>())));
            reply.value = nullptr;
        }
        delivery_->answer = std::move(reply);
        hand_to_main_thread(std::exchange(delivery_, nullptr), answer_page);
    }

    void progress(ConversionStep step, double done) override {
        if (progress_) {
            progress_->report(step, done);
        }
    }

    void raster_written(const std::string& raster_path) override {
        if (listed_rasters_) {
            keep_listed_raster(raster_path);
            return;
        }
        if (!pictures_) {
            return;
        }
        // Without its raster the page only goes without the preview.
        if (const auto size = pictures_->take_raster(raster_path)) {
            with_window_on_main_thread(
                window(), generation(),
                [size = *size, conversion = conversion()](ReplyOwner& window) {
                    window.raster_ready(size, conversion);
                });
        }
    }

  private:
    ListedPicture listed_picture() const {
        const ListedImage listed = *delivery_->traced_image->listed;
        return {listed.list, listed.item};
    }

    void keep_listed_raster(const std::string& raster_path) {
        if (const auto size = listed_rasters_->take_listed_raster(listed_picture(), raster_path)) {
            with_window_on_main_thread(
                window(), generation(),
                [size = *size, listed = *delivery_->traced_image->listed](ReplyOwner& window) {
                    window.listed_raster_ready(listed, size);
                });
        }
    }

    void let_listed_raster_go() {
        if (listed_rasters_ && delivery_ != nullptr) {
            listed_rasters_->let_listed_raster_go(listed_picture());
            listed_rasters_.reset();
        }
    }

    bool summary_wanted() const {
        return delivery_->traced_image->summary && (pictures_ || listed());
    }
    bool listed() const { return delivery_->traced_image->listed.has_value(); }

    // A drawing in its file: the page gets its summary and its pictures, and the text only where
    // no summary can be made of it.
    void take_drawing(DrawingFile drawing, CommandReply& reply) {
        if (pictures_) {
            pictures_->take_drawing(drawing);
        }
        if (summary_wanted()) {
            delivery_->summary = drawing_summary(drawing);
        }
        if (!delivery_->summary) {
            auto text = read_drawing_text(drawing);
            if (!text) {
                reply = CommandReply{
                    CommandReply::Outcome::rejected, text.error(), {}, {}, {}, FailureKind::other};
                return;
            }
            delivery_->drawing = std::make_shared<const std::string>(std::move(*text));
        }
        delivery_->parked =
            ParkedDrawing{delivery_->traced_image->path, nullptr, std::move(drawing)};
    }

    // A drawing whose text is the value, as a shell that only answers `vectorize` gets it.
    void take_text(std::shared_ptr<const std::string> svg) {
        delivery_->drawing = std::move(svg);
        if (pictures_) {
            pictures_->take_drawing(delivery_->drawing);
        }
        if (summary_wanted()) {
            delivery_->summary = drawing_summary(*delivery_->drawing);
        }
        if (!listed()) {
            delivery_->parked =
                ParkedDrawing{delivery_->traced_image->path, delivery_->drawing, {}};
            return;
        }
        delivery_->parked =
            ParkedDrawing::park(Drawing{delivery_->traced_image->path, delivery_->drawing});
        // The page takes the summary; the text waits to be asked for.
        if (delivery_->summary) {
            delivery_->drawing.reset();
        }
    }

    std::weak_ptr<ReplyOwner> window() const { return delivery_->window; }
    std::uint64_t generation() const { return delivery_->generation; }
    std::uint64_t conversion() const { return delivery_->traced_image->conversion; }

    Delivery* delivery_;
    std::shared_ptr<ConversionPictures> pictures_;
    std::shared_ptr<ConversionPictures> listed_rasters_;
    std::shared_ptr<ProgressToPage> progress_;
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

std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<ReplyOwner> owner, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context) {
    return std::make_unique<PageReply>(std::move(owner), generation, reply, context);
}

}  // namespace lumiplot::shell::gtk
