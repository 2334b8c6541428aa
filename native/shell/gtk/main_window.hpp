#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"
#include "shell/conversion_pictures.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/notice_bar.hpp"
#include "shell/gtk/page_replies.hpp"
#include "shell/launch_config.hpp"
#include "shell/listed_drawings.hpp"
#include "shell/notice.hpp"
#include "shell/page_services.hpp"

namespace lumiplot::shell::gtk {

// Which of the page's three states is shown, as the page's own classes say.
enum class PageState { empty, processing, result, list };

// What the page's list shows: which list, whether images of it are still being traced, and the
// image chosen to be shown large.
struct ListFacts {
    std::int64_t list = 0;
    bool running = false;
    std::optional<std::int64_t> chosen;
};

// The window, its web view on the embedded page and the page's end of the bridge. Lives until
// the process ends; once the window is closed, replies to it are discarded.
class MainWindow final : public Window,
                         public PageServices,
                         public std::enable_shared_from_this<MainWindow> {
  public:
    struct Parts {
        const LaunchConfig& config;
        const WindowSettings& settings;
        ApplicationContext& context;
        CommandHandler handler;
        CancelHandler cancel;
        GtkApplication* application;
        WebKitWebContext* web_context;
        bool controlled_by_automation;
        std::shared_ptr<ConversionPictures> pictures;
    };

    static Result<std::shared_ptr<MainWindow>> open(Parts parts);

    const std::string& label() const override { return settings_.label; }
    ApplicationContext& context() override { return context_; }

    Status open_url(const std::string& url) override;
    std::string shell_version() const override;
    Result<nlohmann::json> window_fact(std::string_view fact) const override;

    WebKitWebView* view() const { return view_; }
    // Shows the window and brings it to the front.
    void present();
    bool closed() const { return window_ == nullptr; }
    // Counts the page loads; a reply to an earlier page has no promise waiting for it.
    std::uint64_t page_generation() const { return page_generation_; }

    void raise_event(std::string_view event, nlohmann::json payload);
    // Gives the page the files as a drop of their paths, as soon as the page can take it: what
    // the desktop opens (the command line, File › Open, a paste) goes the way a drop goes. From
    // the keyboard, the page's focus is first put where a keyboard user works, so that the
    // page carries it on to the result. Files the page would pass over are named in the notice
    // instead.
    void open_files(std::vector<std::string> paths, bool by_keyboard = false);
    // Shows the notice above the page, in place of any before it.
    void tell(const Notice& notice);
    // Presses the page's "New" button.
    void start_anew();
    // Stops the conversion under way; the page then takes its way back from a failure.
    void cancel_tracing();

    PageState page_state() const { return page_state_; }
    // A conversion runs, alone or of the list: what comes in now is passed over.
    bool busy() const;
    // The shown drawing, only while the result is shown.
    std::optional<Drawing> shown_drawing() const;
    // Whether there is one, without reading it.
    bool shows_drawing() const;
    // Whether Copy has anything to copy: the drawing shown, or text selected in the page or the
    // notice.
    bool copyable() const;
    // A conversion's result, on its way to the page.
    void remember_drawing(ParkedDrawing drawing);
    // What the page is shown while it traces: how far the conversion is, and that its raster
    // can be drawn (of this size in pixels).
    void conversion_progress(double share, std::string_view step, std::optional<ListedImage> listed,
                             std::uint64_t conversion);
    // A listed image's drawing, kept with its list's while the page shows the list.
    void remember_listed_drawing(ListedImage listed, ParkedDrawing drawing);
    void raster_ready(PictureSize size, std::uint64_t conversion);
    // The drawings of the images traced so far in the list the page shows, in the list's order;
    // none when the page shows no list.
    std::vector<Drawing> batch_drawings() const;
    // Whether it holds one: cheap, where batch_drawings reads them all.
    bool holds_listed_drawings() const;
    // Enables the menu items for what the page shows and what the list holds; for whenever
    // either changes.
    void menus_follow();
    std::shared_ptr<ConversionPictures> pictures() const { return pictures_; }
    void warn_in_console(const std::string& message);

  private:
    explicit MainWindow(Parts parts);
    Status build(GtkApplication* application, WebKitWebContext* web_context,
                 bool controlled_by_automation);
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
    void take_page_state(std::string_view shown, const nlohmann::json& facts);
    bool cancellable() const;
    std::optional<Drawing> listed_drawing(ListedImage listed) const;
    std::optional<Drawing> single_drawing() const;
    bool is_drawing_request(std::string_view name) const;
    void answer_drawing_request(std::string_view name, const nlohmann::json& arguments,
                                ReplyChannel channel);
    void draw_picture(std::string_view name, const nlohmann::json& arguments, ReplyChannel channel);
    // A conversion of the image starts: the notice of an earlier one goes, and the reply tells
    // the notice if this one fails.
    std::unique_ptr<ReplyTarget> conversion_starts(std::string image,
                                                   std::unique_ptr<ReplyTarget> reply);
    // A conversion of an image of the list starts: its failure is told in the list.
    std::unique_ptr<ReplyTarget> listed_conversion_starts(std::unique_ptr<ReplyTarget> reply);
    // Tells why the page will pass over the files, unless it is busy and passes over every file;
    // returns whether it will.
    bool refuse_untraceable(const std::vector<std::string>& paths);
    void deliver_pending_files();
    // Runs the function body in the script world (nullptr: the page's) with one string argument.
    void call_in_page(std::string_view body, const char* world, const char* name,
                      const std::string& value);

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_scale_changed(WebKitWebView* view, GParamSpec*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    const LaunchConfig& config_;
    const WindowSettings& settings_;
    ApplicationContext& context_;
    CommandHandler handler_;
    CancelHandler cancel_;
    std::shared_ptr<ConversionPictures> pictures_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::uint64_t page_generation_ = 0;
    bool page_loaded_ = false;
    std::optional<std::vector<std::string>> pending_files_;
    bool pending_by_keyboard_ = false;
    PageState page_state_ = PageState::empty;
    // Read back when asked for: the text can be tens of megabytes.
    std::optional<ParkedDrawing> last_drawing_;
    // Conversions of one image so far; the news of the latest goes to the page.
    std::uint64_t single_conversions_ = 0;
    std::optional<ListFacts> shown_list_;
    // The newest list the page has told it shows.
    std::int64_t told_list_ = 0;
    bool page_selection_ = false;
    ListedDrawings listed_drawings_;
    std::unique_ptr<FileDropHandler> file_drop_;
    std::unique_ptr<NoticeBar> notice_;
};

}  // namespace lumiplot::shell::gtk
