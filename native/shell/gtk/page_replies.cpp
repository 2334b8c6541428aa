#include "shell/gtk/page_replies.hpp"

#include <utf8cpp/utf8.h>

#include <chrono>
#include <mutex>
#include <utility>

#include "engine/common/ascii.hpp"
#include "engine/common/mapped_text.hpp"
#include "engine/render/render_drawing.hpp"
#include "shell/arguments.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell::gtk {

namespace {

// One pending reply on its way to the page. Everything WebKit gave us is released on the main
// thread.
struct Delivery {
    std::weak_ptr<MainWindow> window;
    std::uint64_t generation;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::optional<TracedImage> traced_image;  // a conversion's: its drawing is kept for saving
    CommandReply answer;
    std::shared_ptr<const std::string> drawing;  // the text the page gets, where it gets the text
    std::optional<nlohmann::json> summary;       // what the page gets of it, where it asked
    std::optional<ParkedDrawing> parked;         // the drawing, put aside for saving
};

// The text's length as the page counts it, in UTF-16 code units: one for every character, two
// for those beyond the first plane.
std::size_t utf16_length(std::string_view text) {
    if (is_ascii(text)) {
        return text.size();
    }
    std::size_t length = 0;
    for (const char byte : text) {
        const auto unit = static_cast<unsigned char>(byte);
        length += (unit & 0xC0) != 0x80 ? 1 : 0;
        length += unit >= 0xF0 ? 1 : 0;
    }
    return length;
}

std::optional<nlohmann::json> summary_of(const DrawingFacts& facts, std::size_t paths,
                                         std::size_t length) {
    return nlohmann::json{
        {"paths", paths}, {"length", length}, {"width", facts.width}, {"height", facts.height}};
}

constexpr std::string_view path_tag = "<path";

// What the page shows of a drawing it does not hold: the figures of its statistics line, as the
// page counts them in the text, and its own size.
std::optional<nlohmann::json> drawing_summary(const std::string& svg) {
    const auto facts = drawing_facts(svg);
    if (!facts) {
        return std::nullopt;
    }
    std::size_t paths = 0;
    for (auto at = svg.find(path_tag); at != std::string::npos;
         at = svg.find(path_tag, at + path_tag.size())) {
        ++paths;
    }
    return summary_of(*facts, paths, utf16_length(svg));
}

// The same of a drawing in its file, read a piece at a time and given back behind: the text can
// be tens of megabytes.
std::optional<nlohmann::json> drawing_summary(const DrawingFile& drawing) {
    const auto mapped = MappedText::map(drawing.file.get(), drawing.offset, drawing.length);
    if (!mapped || mapped->text().empty()) {
        return std::nullopt;
    }
    const std::string_view svg = mapped->text();
    const auto give_back = [&mapped](std::string_view text) { mapped->give_back(text); };
    const auto facts = drawing_facts(svg, give_back);
    if (!facts) {
        return std::nullopt;
    }
    std::size_t paths = 0;
    std::size_t length = 0;
    for (std::size_t at = 0; at < svg.size(); at += passed_text_step) {
        const std::string_view step = svg.substr(at, passed_text_step);
        // Tags that start in this step, though they end in the next.
        const std::string_view searched = svg.substr(at, step.size() + path_tag.size() - 1);
        for (auto found = searched.find(path_tag); found != std::string_view::npos;
             found = searched.find(path_tag, found + path_tag.size())) {
            ++paths;
        }
        length += utf16_length(step);
        mapped->give_back(step);
    }
    return summary_of(*facts, paths, length);
}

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
        if (delivery.traced_image->listed) {
            window->remember_listed_drawing(*delivery.traced_image->listed,
                                            std::move(*delivery.parked));
        } else {
            window->remember_drawing(std::move(*delivery.parked));
        }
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

// A conversion's progress on its way to the page: forward only, at most ten times a second, and
// the latest report sent once the interval is over, so that the page never stops short.
class ProgressToPage : public std::enable_shared_from_this<ProgressToPage> {
  public:
    ProgressToPage(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                   std::optional<ListedImage> listed, std::uint64_t conversion)
        : window_(std::move(window)),
          generation_(generation),
          listed_(listed),
          conversion_(conversion) {}

    // From the converting threads.
    void report(ConversionStep step, double done) {
        const double share = conversion_share(step, done);
        const std::lock_guard lock(mutex_);
        if (share <= std::max(sent_share_, pending_share_)) {
            return;
        }
        pending_share_ = share;
        pending_step_ = step;
        const auto wait = sent_at_ + interval - std::chrono::steady_clock::now();
        if (wait <= std::chrono::steady_clock::duration::zero()) {
            send_pending();
        } else if (!flush_scheduled_) {
            flush_scheduled_ = true;
            schedule_flush(std::chrono::ceil<std::chrono::milliseconds>(wait));
        }
    }

  private:
    static constexpr auto interval = std::chrono::milliseconds(100);

    void schedule_flush(std::chrono::milliseconds wait) {
        GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) {
                auto& self = **static_cast<std::shared_ptr<ProgressToPage>*>(data);
                const std::lock_guard lock(self.mutex_);
                self.flush_scheduled_ = false;
                self.send_pending();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<ProgressToPage>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<ProgressToPage>*>(data); });
        g_source_attach(timer, nullptr);
        g_source_unref(timer);
    }

    // Under the lock.
    void send_pending() {
        if (pending_share_ <= sent_share_) {
            return;
        }
        sent_share_ = pending_share_;
        sent_at_ = std::chrono::steady_clock::now();
        with_window_on_main_thread(window_, generation_,
                                   [share = sent_share_, step = pending_step_, listed = listed_,
                                    conversion = conversion_](MainWindow& window) {
                                       window.conversion_progress(share, step_name(step), listed,
                                                                  conversion);
                                   });
    }

    const std::weak_ptr<MainWindow> window_;
    const std::uint64_t generation_;
    const std::optional<ListedImage> listed_;
    const std::uint64_t conversion_;
    std::mutex mutex_;
    double sent_share_ = -1;
    double pending_share_ = -1;
    ConversionStep pending_step_ = ConversionStep::reading;
    std::chrono::steady_clock::time_point sent_at_{};
    bool flush_scheduled_ = false;
};

class PageReply final : public ReplyTarget {
  public:
    PageReply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
              WebKitScriptMessageReply* reply, JSCContext* context,
              std::optional<TracedImage> traced_image)
        : delivery_(new Delivery{std::move(window),
                                 generation,
                                 webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(context)),
                                 std::move(traced_image),
                                 {},
                                 {},
                                 {},
                                 {}}) {
        const auto& traced = delivery_->traced_image;
        // A listed image's pictures are made when the page shows it.
        const bool listed = traced && traced->listed;
        if (const auto owner = delivery_->window.lock(); owner && !listed) {
            pictures_ = owner->pictures();
        }
        progress_ = std::make_shared<ProgressToPage>(delivery_->window, delivery_->generation,
                                                     listed ? traced->listed : std::nullopt,
                                                     traced ? traced->conversion : 0);
    }

    ~PageReply() override {
        if (delivery_ != nullptr) {
            hand_to_main_thread(delivery_, [](gpointer) { return G_SOURCE_REMOVE; });
        }
    }

    void deliver(CommandReply reply) override {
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

    void progress(ConversionStep step, double done) override { progress_->report(step, done); }

    void raster_written(const std::string& raster_path) override {
        if (!pictures_) {
            return;
        }
        // Without its raster the page only goes without the preview.
        if (const auto size = pictures_->take_raster(raster_path)) {
            with_window_on_main_thread(
                window(), generation(),
                [size = *size, conversion = conversion()](MainWindow& window) {
                    window.raster_ready(size, conversion);
                });
        }
    }

  private:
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
                reply = CommandReply{CommandReply::Outcome::rejected, text.error(), {}, {}, {}};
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

    std::weak_ptr<MainWindow> window() const { return delivery_->window; }
    std::uint64_t generation() const { return delivery_->generation; }
    std::uint64_t conversion() const { return delivery_->traced_image->conversion; }

    Delivery* delivery_;
    std::shared_ptr<ConversionPictures> pictures_;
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

std::optional<TracedImage> traced_image(const BridgeRequest& request) {
    if (request.kind != "command" || request.name != "vectorize") {
        return std::nullopt;
    }
    auto path = string_member(request.arguments, request.name, "path");
    if (!path) {
        return std::nullopt;
    }
    const auto reply = request.arguments.find("reply");
    return TracedImage{path_from_page(*path),
                       reply != request.arguments.end() && *reply == "summary",
                       listed_image(request.arguments)};
}

std::optional<ListedImage> listed_image(const nlohmann::json& arguments) {
    const auto list = integer_member(arguments, "list");
    const auto item = integer_member(arguments, "item");
    if (!list || !item) {
        return std::nullopt;
    }
    return ListedImage{*list, *item};
}

std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context,
                                        std::optional<TracedImage> traced_image) {
    return std::make_unique<PageReply>(std::move(window), generation, reply, context,
                                       std::move(traced_image));
}

}  // namespace lumiplot::shell::gtk
