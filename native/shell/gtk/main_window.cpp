#include "shell/gtk/main_window.hpp"

#include "shell/bridge_script.hpp"
#include "shell/folder_files.hpp"
#include "shell/gtk/drawing_requests.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/pinch_zoom.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/page_access.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell::gtk {

MainWindow::MainWindow(Parts parts)
    : config_(parts.config),
      settings_(parts.settings),
      context_(parts.context),
      handler_(std::move(parts.handler)),
      cancel_(std::move(parts.cancel)),
      pictures_(std::move(parts.pictures)) {
    // Code further down, such as on_destroy and on_load_changed, uses pictures_ without a check,
    // so it must be set from here on.
    if (!pictures_) {
        pictures_ = ConversionPictures::create();
    }
}

// The three values are read first because the parts are moved into the constructor. Building is a
// separate step, after a shared pointer owns the window, since the signal handlers it connects
// lead to weak_from_this and shared_from_this.
Result<std::shared_ptr<MainWindow>> MainWindow::open(Parts parts) {
    GtkApplication* application = parts.application;
    WebKitWebContext* web_context = parts.web_context;
    const bool automation = parts.controlled_by_automation;
    std::shared_ptr<MainWindow> window(new MainWindow(std::move(parts)));
    LUMIPLOT_CHECK(window->build(application, web_context, automation));
    return window;
}

Status MainWindow::build(GtkApplication* application, WebKitWebContext* web_context,
                         bool controlled_by_automation) {
    view_ = create_page_view(web_context, settings_, controlled_by_automation,
                             G_CALLBACK(on_message), this);
    if (view_ == nullptr) {
        return failure("the web view could not be created");
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // After the view's own handler, which hands the page the new scale.
    g_signal_connect(view_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    if (settings_.file_drop_handling) {
        file_drop_ = std::make_unique<FileDropHandler>(
            GTK_WIDGET(view_), [this](std::string_view event, nlohmann::json payload) {
                if (event == "file-drop") {
                    std::vector<std::string> paths;
                    for (const auto& path : payload) {
                        paths.push_back(path_from_page(path.get<std::string>()));
                    }
                    paths = with_folders_opened(paths);
                    refuse_untraceable(paths);
                    payload = nlohmann::json::array();
                    for (const std::string& path : paths) {
                        payload.push_back(path_for_page(path));
                    }
                }
                raise_event(event, std::move(payload));
            });
    }
    lay_out(application);
    webkit_web_view_load_uri(view_, application_page_uri);
    if (settings_.visible_at_start) {
        gtk_widget_show_all(window_);
    }
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

void MainWindow::lay_out(GtkApplication* application) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    // The application runs while its window exists.
    gtk_window_set_application(window, application);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
    tell_pinches(window_, [this](std::string_view phase, double scale) {
        raise_event("view-pinch", {{"phase", phase}, {"scale", scale}});
    });
    gtk_window_set_title(window, settings_.title.c_str());
    gtk_window_set_default_size(window, settings_.initial_size.width,
                                settings_.initial_size.height);
    GdkGeometry limits{};
    limits.min_width = settings_.minimum_size.width;
    limits.min_height = settings_.minimum_size.height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, settings_.resizable);
    gtk_window_set_deletable(window, settings_.closable);
    gtk_window_set_decorated(window, settings_.decorations);
    gtk_window_set_keep_above(window, settings_.always_on_top);
    gtk_window_set_position(window, settings_.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(layout), build_menu_bar(*this, window, view_, config_), FALSE, FALSE,
                       0);
    notice_ = std::make_unique<NoticeBar>(GTK_WIDGET(view_), [this] { menus_follow(); });
    gtk_box_pack_start(GTK_BOX(layout), notice_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(layout), paint_before_the_page(view_, settings_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), layout);
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
    // Nothing may unwind into WebKit: a call that failed this way has already replied.
    try {
        static_cast<MainWindow*>(self)->receive(message, reply);
    } catch (...) {
    }
    // TRUE stops further handlers of the signal. It says nothing about the answer, which may be
    // given later through the ReplyChannel.
    return TRUE;
}

void MainWindow::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto request = parse_request(message);
    ReplyChannel channel(
        page_reply(weak_from_this(), page_generation_, reply, jsc_value_get_context(message)));
    if (!request) {
        channel.reject(request.error());
        return;
    }
    if (request->kind == "state") {
        take_page_state(request->name, request->arguments);
        channel.resolve(nullptr);
        return;
    }
    if (request->kind == "command") {
        handler_(CommandCall{std::move(request->name), std::move(request->arguments),
                             shared_from_this(), std::move(channel)});
        return;
    }
    if (request->kind == "request") {
        serve_page_request({config_, context_, *this}, request->name, request->arguments,
                           std::move(channel));
        return;
    }
    channel.reject("malformed bridge message");
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++self.page_generation_;
        self.pictures_->clear();
        self.page_loaded_ = false;
        self.drawings_.start_over();
        self.take_page_state("empty-state", nullptr);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        self.page_loaded_ = true;
        self.deliver_pending_files();
    }
}

void MainWindow::take_page_state(std::string_view shown, const nlohmann::json& facts) {
    const PageStateMirror::Change change = page_.take(shown, facts);
    // A list given up while its images are traced (New) stops them.
    if (change.left && change.left->running && cancel_) {
        cancel_();
    }
    drawings_.follow(page_, change);
    // A drawing or a list cleared (New, the page's or the menu's) clears the notice too.
    const bool cleared = change.before == PageState::result || change.before == PageState::list;
    if (cleared && page_.state() == PageState::empty && notice_) {
        notice_->withdraw();
    }
    if (page_.state() == PageState::empty && change.before != PageState::empty) {
        pictures_->clear();
    }
    menus_follow();
}

// A conversion can be cancelled until the page shows its drawing: after the answer, the page
// itself gives the drawing up when told. A list's images, until the last is done.
void MainWindow::menus_follow() {
    if (window_ != nullptr) {
        follow_page_state(GTK_WINDOW(window_), page_.state(), busy(), shows_drawing(),
                          holds_listed_drawings(), copyable(), notice_ && notice_->shown());
    }
}

// The notice of an earlier conversion goes.
std::uint64_t MainWindow::conversion_starts(const ConversionRequest& request) {
    if (notice_) {
        notice_->withdraw();
    }
    return request.listed ? 0 : ++single_conversions_;
}

// The page tells its state a moment after it asks for the conversion, and a small image's first
// news can come sooner: the news goes by the conversion itself, the latest one, and the page
// takes what belongs to what it shows.
void MainWindow::conversion_progress(double share, std::string_view step,
                                     std::optional<ListedImage> listed, std::uint64_t conversion) {
    if (!listed && conversion == single_conversions_) {
        raise_event("conversion-progress", {{"share", share}, {"step", step}});
    } else if (listed) {
        raise_event(
            "conversion-progress",
            {{"share", share}, {"step", step}, {"list", listed->list}, {"item", listed->item}});
    }
}

void MainWindow::remember_drawing(std::optional<ListedImage> listed, ParkedDrawing drawing) {
    if (listed) {
        drawings_.keep(*listed, std::move(drawing));
    } else {
        drawings_.keep(std::move(drawing), page_);
    }
    menus_follow();
}

void MainWindow::raster_ready(PictureSize size, std::uint64_t conversion) {
    // The same test as for progress: the size of an older conversion's image would be wrong for
    // the one now under way.
    if (conversion == single_conversions_) {
        raise_event("conversion-raster", {{"width", size.width}, {"height", size.height}});
    }
}

void MainWindow::listed_raster_ready(ListedImage listed, PictureSize size) {
    raise_event("conversion-raster", {{"width", size.width},
                                      {"height", size.height},
                                      {"list", listed.list},
                                      {"item", listed.item}});
}

void MainWindow::serve_drawing_request(std::string_view name, const nlohmann::json& arguments,
                                       ReplyChannel reply) {
    gtk::serve_drawing_request({drawings_, page_, *pictures_, context_.clipboard()}, name,
                               arguments, std::move(reply));
}

void MainWindow::open_files(std::vector<std::string> paths, bool by_keyboard) {
    paths = with_folders_opened(paths);
    if (refuse_untraceable(paths)) {
        return;
    }
    pending_files_ = std::move(paths);
    pending_by_keyboard_ = by_keyboard;
    if (page_loaded_) {
        deliver_pending_files();
    }
}

void MainWindow::deliver_pending_files() {
    if (pending_files_) {
        if (std::exchange(pending_by_keyboard_, false)) {
            call_in_page(focus_shown_control_function, bridge_world_name, "selector",
                         shown_controls_selector);
        }
        const std::vector<std::string> files = *std::exchange(pending_files_, std::nullopt);
        nlohmann::json paths = nlohmann::json::array();
        for (const std::string& path : files) {
            paths.push_back(path_for_page(path));
        }
        raise_event("file-drop", std::move(paths));
    }
}

void MainWindow::tell(const Notice& notice) {
    // There is no notice bar before build has made one, nor after the window is destroyed; the
    // notice is then dropped.
    if (notice_) {
        notice_->show(notice);
    }
}

bool MainWindow::refuse_untraceable(const std::vector<std::string>& paths) {
    const auto refusal = refusal_of(paths);
    // While a conversion runs the notice is held back, yet the paths still count as refused and
    // the caller is told so.
    if (refusal && !busy()) {
        tell(*refusal);
    }
    return refusal.has_value();
}

// WebKit keeps what a CSS filter made (the drawing's shadow, and the drawing with it) at the scale
// it was drawn, and shows it enlarged, blurred, at a new one; the rest of the page is drawn
// afresh. Those elements are rendered again, with nothing changed.
void MainWindow::on_scale_changed(WebKitWebView*, GParamSpec*, gpointer data) {
    // The selector takes in the elements under body except those inside an svg, so the svg element
    // itself is redrawn but its many parts are not visited.
    static_cast<MainWindow*>(data)->call_in_page(redraw_filtered_function, bridge_world_name,
                                                 "selector", "body :not(svg *)");
}

void MainWindow::zoom_drawing(std::string_view to) {
    raise_event("view-zoom", {{"to", to}});
}

// Stops the conversion; a drawing already with the page, not yet shown, is given up there.
void MainWindow::cancel_tracing() {
    if (!busy()) {
        return;
    }
    if (cancel_) {
        cancel_();
    }
    raise_event("conversion-cancel", nullptr);
}

void MainWindow::choose_trace_option(std::string_view choice) {
    raise_event("trace-option", {{"choice", choice}});
}

// While a conversion runs, starting anew is giving it up; a list goes, with its conversions.
void MainWindow::start_anew() {
    if (notice_) {
        notice_->withdraw();
    }
    if (page_.state() == PageState::processing) {
        cancel_tracing();
        return;
    }
    call_in_page(press_new_button_function, bridge_world_name, "selector",
                 page_.state() == PageState::list ? "#list-new-btn" : "#new-btn");
}

// Shared pointers may keep this object alive after its widgets are gone. The drop handler and the
// notice bar were given the view, so they are released before the pointer to it is cleared. From
// then on call_in_page and menus_follow do nothing.
void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    self.file_drop_.reset();
    self.notice_.reset();
    self.pictures_->clear();
    self.window_ = nullptr;
    self.view_ = nullptr;
}

void MainWindow::raise_event(std::string_view event, nlohmann::json payload) {
    const nlohmann::json detail{{"event", event}, {"payload", std::move(payload)}};
    // File names need not be valid UTF-8. In its default strict mode `dump` would throw on such
    // bytes; `replace` turns them into U+FFFD, so the event still reaches the page, with an
    // altered name.
    call_in_page(raise_event_function, bridge_world_name, "detail",
                 detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void MainWindow::warn_in_console(const std::string& message) {
    // In the page's own world, where the page's console handling sees it.
    call_in_page(console_warning_function, nullptr, "message", message);
}

}  // namespace lumiplot::shell::gtk
