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
#include "shell/drawing_store.hpp"
#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/menu.hpp"
#include "shell/gtk/notice_bar.hpp"
#include "shell/gtk/page_replies.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window_facts.hpp"
#include "shell/launch_config.hpp"
#include "shell/notice.hpp"
#include "shell/page_services.hpp"
#include "shell/page_state.hpp"

namespace lumiplot::shell::gtk {

// The window, its web view on the embedded page and the page's end of the bridge: it builds
// the window, dispatches the page's messages and raises the page's events. Lives until the
// process ends; once the window is closed, replies to it are discarded.
class MainWindow final : public Window,
                         public PageServices,
                         public ReplyOwner,
                         public MenuOwner,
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

    Status open_url(const std::string& url) override { return gtk::open_url(window_, url); }
    std::string shell_version() const override { return gtk::shell_version(); }
    Result<nlohmann::json> window_fact(std::string_view fact) const override {
        return gtk::window_fact(window_, fact);
    }
    void serve_drawing_request(std::string_view name, const nlohmann::json& arguments,
                               ReplyChannel reply) override;
    Status run_open_dialog() override;

    WebKitWebView* view() const { return view_; }
    // Shows the window and brings it to the front.
    void present() {
        if (!closed()) {
            gtk_window_present(GTK_WINDOW(window_));
        }
    }
    bool closed() const override { return window_ == nullptr; }
    std::uint64_t page_generation() const override { return page_generation_; }

    void raise_event(std::string_view event, nlohmann::json payload);
    // Gives the page the files as a drop of their paths, as soon as the page can take it: what
    // the desktop opens (the command line, File › Open, a paste) goes the way a drop goes. From
    // the keyboard, the page's focus is first put where a keyboard user works, so that the
    // page carries it on to the result. Files the page would pass over are named in the notice
    // instead.
    void open_files(std::vector<std::string> paths, bool by_keyboard = false) override;
    void tell(const Notice& notice) override;
    void start_anew() override;
    // Stops the conversion under way; the page then takes its way back from a failure.
    void cancel_tracing() override;
    void zoom_drawing(std::string_view to) override;
    void choose_trace_option(std::string_view choice) override;

    PageState page_state() const override { return page_.state(); }
    bool busy() const override { return page_.busy(); }
    std::optional<Drawing> shown_drawing() const override { return drawings_.shown(page_); }
    bool shows_drawing() const override { return drawings_.shows_one(page_); }
    std::vector<Drawing> batch_drawings() const override { return drawings_.of_shown_list(page_); }
    bool holds_listed_drawings() const override { return drawings_.holds_shown_list(page_); }
    bool copyable() const override {
        return shows_drawing() || page_.selection() || (notice_ && notice_->holds_selection());
    }

    std::shared_ptr<ConversionPictures> pictures() const override { return pictures_; }
    std::uint64_t conversion_starts(const ConversionRequest& request) override;
    void conversion_progress(double share, std::string_view step, std::optional<ListedImage> listed,
                             std::uint64_t conversion) override;
    void raster_ready(PictureSize size, std::uint64_t conversion) override;
    void listed_raster_ready(ListedImage listed, PictureSize size) override;
    void remember_drawing(std::optional<ListedImage> listed, ParkedDrawing drawing) override;
    void warn_in_console(const std::string& message) override;

  private:
    explicit MainWindow(Parts parts);
    Status build(GtkApplication* application, WebKitWebContext* web_context,
                 bool controlled_by_automation);
    void lay_out(GtkApplication* application);
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);
    void take_page_state(std::string_view shown, const nlohmann::json& facts);
    // Enables the menu items for what the page shows and what the list holds; for whenever
    // either changes.
    void menus_follow();
    // Tells why the page will pass over the files, unless it is busy and passes over every file;
    // returns whether it will.
    bool refuse_untraceable(const std::vector<std::string>& paths);
    void deliver_pending_files();
    void call_in_page(std::string_view body, const char* world, const char* name,
                      const std::string& value) {
        gtk::call_in_page(view_, body, world, name, value);
    }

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
    PageStateMirror page_;
    DrawingStore drawings_;
    // Conversions of one image so far; the news of the latest goes to the page.
    std::uint64_t single_conversions_ = 0;
    std::unique_ptr<FileDropHandler> file_drop_;
    std::unique_ptr<NoticeBar> notice_;
};

}  // namespace lumiplot::shell::gtk
