#include "shell/gtk/main_window.hpp"

#include <algorithm>

#include "shell/arguments.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/conversion_failures.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/menu.hpp"
#include "shell/gtk/page_replies.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/page_access.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell::gtk {

namespace {

WebKitUserContentManager* bridge_content_manager() {
    const std::string own_pages = std::string(application_page_uri) + "*";
    const char* const own_origin[] = {own_pages.c_str(), nullptr};
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    WebKitUserScript* page_world = webkit_user_script_new(
        std::string(page_world_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_origin, nullptr);
    WebKitUserScript* bridge_world = webkit_user_script_new_for_world(
        std::string(bridge_world_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world_name, own_origin, nullptr);
    webkit_user_content_manager_add_script(manager, page_world);
    webkit_user_content_manager_add_script(manager, bridge_world);
    webkit_user_script_unref(page_world);
    webkit_user_script_unref(bridge_world);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, message_handler_name, bridge_world_name);
    return manager;
}

bool is_blank_document(const char* uri) {
    return g_strcmp0(uri, "about:blank") == 0 || g_strcmp0(uri, "about:srcdoc") == 0;
}

// Nothing but the application's own origin is ever loaded, in the window or in a frame.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_application_uri(uri) || is_blank_document(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

WebKitSettings* page_settings(const WindowSettings& settings) {
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
    // The page is one flat layer. Composited, each of its frames took the processor from the
    // tracer and held up the frame that first shows the drawing (longest gap 87-160 ms against
    // 36-56 ms, and 100 MB more in the web process, measured under Mesa's software renderer).
    webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (settings.user_agent) {
        webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
    }
    return web_settings;
}

bool prefers_dark(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    const CharPtr theme_name(theme);
    return prefer_dark || (theme_name && (g_str_has_suffix(theme_name.get(), "-dark") ||
                                          g_str_has_suffix(theme_name.get(), ":dark")));
}

// Until the page has drawn, which takes seconds on a busy machine, the window shows the page's
// background, not white (the view's own) nor the theme's colour (the window's, where the view
// has drawn nothing yet). Returns the view inside a box of that colour; the menu bar keeps the
// theme's look.
GtkWidget* paint_before_the_page(WebKitWebView* view, const WindowSettings& settings) {
    GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(area), GTK_WIDGET(view), TRUE, TRUE, 0);
    GdkRGBA colour;
    if (!settings.background || !gdk_rgba_parse(&colour, settings.background->c_str())) {
        return area;
    }
    webkit_web_view_set_background_color(view, &colour);
    ObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
    const std::string rule = "box { background-color: " + *settings.background + "; }";
    gtk_css_provider_load_from_data(style.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(area),
                                   GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return area;
}

std::optional<ListFacts> list_facts(const nlohmann::json& facts) {
    const auto list = integer_member(facts, "list");
    if (!list) {
        return std::nullopt;
    }
    const auto running = facts.find("running");
    return ListFacts{*list, running != facts.end() && *running == true,
                     integer_member(facts, "chosen")};
}

nlohmann::json rectangle(int x, int y, int width, int height) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

nlohmann::json monitors_of(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    nlohmann::json monitors = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        const char* model = gdk_monitor_get_model(monitor);
        monitors.push_back({{"name", model ? model : ""},
                            {"area", rectangle(area.x, area.y, area.width, area.height)},
                            {"scale_factor", gdk_monitor_get_scale_factor(monitor)}});
    }
    return monitors;
}

}  // namespace

MainWindow::MainWindow(Parts parts)
    : config_(parts.config),
      settings_(parts.settings),
      context_(parts.context),
      handler_(std::move(parts.handler)),
      cancel_(std::move(parts.cancel)),
      pictures_(std::move(parts.pictures)) {
    if (!pictures_) {
        pictures_ = ConversionPictures::create();
    }
}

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
    ObjectPtr<WebKitUserContentManager> manager(bridge_content_manager());
    ObjectPtr<WebKitSettings> web_settings(page_settings(settings_));
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", manager.get(), "settings",
                                         web_settings.get(), "is-controlled-by-automation",
                                         controlled_by_automation ? TRUE : FALSE, nullptr));
    if (view_ == nullptr) {
        return failure("the web view could not be created");
    }
    g_signal_connect(
        manager.get(),
        (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
        G_CALLBACK(on_message), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // After the view's own handler, which hands the page the new scale.
    g_signal_connect(view_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    if (settings_.file_drop_handling) {
        file_drop_ = std::make_unique<FileDropHandler>(
            GTK_WIDGET(view_), [this](std::string_view event, nlohmann::json payload) {
                if (event == "file-drop") {
                    refuse_untraceable(payload.get<std::vector<std::string>>());
                }
                raise_event(event, std::move(payload));
            });
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    // The application runs while its window exists.
    gtk_window_set_application(window, application);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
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

    webkit_web_view_load_uri(view_, application_page_uri);
    if (settings_.visible_at_start) {
        gtk_widget_show_all(window_);
    }
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
    // Nothing may unwind into WebKit: a call that failed this way has already replied.
    try {
        static_cast<MainWindow*>(self)->receive(message, reply);
    } catch (...) {
    }
    return TRUE;
}

void MainWindow::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto request = parse_request(message);
    auto image = request ? traced_image(*request) : std::nullopt;
    if (image && !image->listed) {
        image->conversion = ++single_conversions_;
    }
    std::unique_ptr<ReplyTarget> target = page_reply(weak_from_this(), page_generation_, reply,
                                                     jsc_value_get_context(message), image);
    if (image && image->listed) {
        target = listed_conversion_starts(std::move(target));
    } else if (image) {
        target = conversion_starts(image->path, std::move(target));
    }
    ReplyChannel channel(std::move(target));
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
    if (request->kind == "request" && is_drawing_request(request->name)) {
        answer_drawing_request(request->name, request->arguments, std::move(channel));
        return;
    }
    if (request->kind == "request") {
        const PageRequestContext access{config_, context_, *this};
        auto answer = answer_page_request(access, request->name, request->arguments);
        answer ? channel.resolve(std::move(*answer)) : channel.reject(answer.error());
        return;
    }
    channel.reject("malformed bridge message");
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++self.page_generation_;
        self.told_list_ = 0;
        self.pictures_->clear();
        self.page_loaded_ = false;
        self.take_page_state("empty-state", nullptr);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        self.page_loaded_ = true;
        self.deliver_pending_files();
    }
}

// The bridge reports the id of the state the page shows whenever its classes change, and with
// the list what it shows of it.
void MainWindow::take_page_state(std::string_view shown, const nlohmann::json& facts) {
    const std::optional<ListFacts> before = shown_list_;
    const PageState shown_before = page_state_;
    page_state_ = shown == "processing-state" ? PageState::processing
                  : shown == "result-state"   ? PageState::result
                  : shown == "list-state"     ? PageState::list
                                              : PageState::empty;
    shown_list_ = page_state_ == PageState::list ? list_facts(facts) : std::nullopt;
    told_list_ = std::max(told_list_, shown_list_ ? shown_list_->list : 0);
    page_selection_ = facts.is_object() && facts.contains("selected") && facts["selected"] == true;
    // A list given up while its images are traced (New) stops them.
    if (before && before->running && (!shown_list_ || shown_list_->list != before->list) &&
        cancel_) {
        cancel_();
    }
    if (!shown_list_ || shown_list_->list != listed_drawings_.list()) {
        listed_drawings_.clear();
    }
    // A drawing or a list cleared (New, the page's or the menu's) clears the notice too.
    const bool cleared = shown_before == PageState::result || shown_before == PageState::list;
    if (cleared && page_state_ == PageState::empty && notice_) {
        notice_->withdraw();
    }
    // A drawing no longer shown, or given up, is let go: its file, which can be tens of
    // megabytes on the temporary disk, is closed and unmapped now, not at the next one.
    if (page_state_ == PageState::empty ||
        (shown_before == PageState::result && page_state_ != PageState::result)) {
        last_drawing_.reset();
    }
    if (page_state_ == PageState::empty && shown_before != PageState::empty) {
        pictures_->clear();
    }
    menus_follow();
}

bool MainWindow::cancellable() const {
    return page_state_ == PageState::processing || (shown_list_ && shown_list_->running);
}

bool MainWindow::busy() const {
    return cancellable();
}

// A conversion can be cancelled until the page shows its drawing: after the answer, the page
// itself gives the drawing up when told. A list's images, until the last is done.
void MainWindow::menus_follow() {
    if (window_ != nullptr) {
        follow_page_state(GTK_WINDOW(window_), page_state_, cancellable(), shows_drawing(),
                          holds_listed_drawings(), copyable(), notice_ && notice_->shown());
    }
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

// A drop while the image traced made it the first image of a list: its drawing is the list's.
void MainWindow::remember_drawing(ParkedDrawing drawing) {
    if (page_state_ == PageState::list && shown_list_) {
        remember_listed_drawing({shown_list_->list, 0}, std::move(drawing));
        return;
    }
    last_drawing_ = std::move(drawing);
}

// The page tells which list it shows just after it asks for the list's conversions, and on a
// busy machine the first can be done before the shell has heard: a drawing of a list newer than
// any the page has told of is of the list it is about to tell.
void MainWindow::remember_listed_drawing(ListedImage listed, ParkedDrawing drawing) {
    const bool coming = listed.list > told_list_;
    if (!coming && (!shown_list_ || shown_list_->list != listed.list)) {
        return;
    }
    listed_drawings_.keep(listed.list, listed.item, std::move(drawing));
    menus_follow();
}

std::optional<Drawing> MainWindow::single_drawing() const {
    return last_drawing_ ? last_drawing_->read() : std::nullopt;
}

std::optional<Drawing> MainWindow::listed_drawing(ListedImage listed) const {
    return listed_drawings_.find(listed.list, listed.item);
}

void MainWindow::raster_ready(PictureSize size, std::uint64_t conversion) {
    if (conversion == single_conversions_) {
        raise_event("conversion-raster", {{"width", size.width}, {"height", size.height}});
    }
}

std::vector<Drawing> MainWindow::batch_drawings() const {
    if (page_state_ != PageState::list || !shown_list_) {
        return {};
    }
    return listed_drawings_.all(shown_list_->list);
}

bool MainWindow::holds_listed_drawings() const {
    return page_state_ == PageState::list && shown_list_ &&
           listed_drawings_.holds(shown_list_->list);
}

bool MainWindow::is_drawing_request(std::string_view name) const {
    return (name == "picture:raster" || name == "picture:drawing" || name == "drawing:text" ||
            name == "drawing:copy") &&
           config_.page_access.enabled_requests.contains(name);
}

// The drawing the page was last given, or the listed one it names, which it may hold as a
// summary only: its picture, its text, or its copy on the clipboard, as "Copy SVG" would make it.
void MainWindow::answer_drawing_request(std::string_view name, const nlohmann::json& arguments,
                                        ReplyChannel channel) {
    const auto listed = listed_image(arguments);
    if (name.starts_with("picture:") && !listed) {
        draw_picture(name, arguments, std::move(channel));
        return;
    }
    const std::optional<Drawing> drawing = listed ? listed_drawing(*listed) : single_drawing();
    if (listed && name == "picture:drawing" && drawing) {
        pictures_->show_drawing(drawing->svg);
    }
    if (name.starts_with("picture:") && drawing) {
        draw_picture(name, arguments, std::move(channel));
        return;
    }
    if (!drawing) {
        channel.reject("no drawing is shown");
        return;
    }
    if (name == "drawing:text") {
        channel.resolve(*drawing->svg);
        return;
    }
    const Status copied = context_.clipboard().write_text(*drawing->svg);
    copied ? channel.resolve(nullptr) : channel.reject(copied.error());
}

// Rendered off the main thread; the answer is where the page finds the picture.
void MainWindow::draw_picture(std::string_view name, const nlohmann::json& arguments,
                              ReplyChannel channel) {
    const auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
        if (found == arguments.end() || !found->is_number_unsigned()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(found->get<std::uint64_t>(), UINT32_MAX));
    };
    const auto width = side("width");
    const auto height = side("height");
    if (!width || !height) {
        channel.reject("capability " + std::string(name) +
                       " needs whole numbers `width` and `height`");
        return;
    }
    const PictureKind kind = name == "picture:raster" ? PictureKind::raster : PictureKind::drawing;
    auto reply = std::make_shared<ReplyChannel>(std::move(channel));
    pictures_->render(kind, {*width, *height}, [reply](Result<std::string> served_path) {
        if (!served_path) {
            reply->reject(std::move(served_path).error());
            return;
        }
        const std::string origin(application_page_uri);
        reply->resolve(nlohmann::json{{"url", origin.substr(0, origin.size() - 1) + *served_path}});
    });
}

bool MainWindow::shows_drawing() const {
    if (page_state_ == PageState::result) {
        return last_drawing_.has_value();
    }
    return shown_drawing().has_value();
}

bool MainWindow::copyable() const {
    return shows_drawing() || page_selection_ || (notice_ && notice_->holds_selection());
}

std::optional<Drawing> MainWindow::shown_drawing() const {
    if (page_state_ == PageState::list && shown_list_ && shown_list_->chosen) {
        if (auto drawing = listed_drawing({shown_list_->list, *shown_list_->chosen})) {
            return drawing;
        }
    }
    if (page_state_ != PageState::result) {
        return std::nullopt;
    }
    return single_drawing();
}

void MainWindow::open_files(std::vector<std::string> paths, bool by_keyboard) {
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
    if (notice_) {
        notice_->show(notice);
    }
}

bool MainWindow::refuse_untraceable(const std::vector<std::string>& paths) {
    const auto refusal = refusal_of(paths);
    if (refusal && !busy()) {
        tell(*refusal);
    }
    return refusal.has_value();
}

std::unique_ptr<ReplyTarget> MainWindow::listed_conversion_starts(
    std::unique_ptr<ReplyTarget> reply) {
    if (notice_) {
        notice_->withdraw();
    }
    return wording_failures(std::move(reply));
}

std::unique_ptr<ReplyTarget> MainWindow::conversion_starts(std::string image,
                                                           std::unique_ptr<ReplyTarget> reply) {
    if (notice_) {
        notice_->withdraw();
    }
    return telling_failures(std::move(reply), std::move(image),
                            [window = weak_from_this()](const Notice& notice) {
                                if (const auto owner = window.lock()) {
                                    owner->tell(notice);
                                }
                            });
}

// WebKit keeps what a CSS filter made (the drawing's shadow, and the drawing with it) at the scale
// it was drawn, and shows it enlarged, blurred, at a new one; the rest of the page is drawn
// afresh. Those elements are rendered again, with nothing changed.
void MainWindow::on_scale_changed(WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<MainWindow*>(data)->call_in_page(redraw_filtered_function, bridge_world_name,
                                                 "selector", "body :not(svg *)");
}

// Stops the conversion; a drawing already with the page, not yet shown, is given up there.
void MainWindow::cancel_tracing() {
    if (!cancellable()) {
        return;
    }
    if (cancel_) {
        cancel_();
    }
    raise_event("conversion-cancel", nullptr);
}

// While a conversion runs, starting anew is giving it up; a list goes, with its conversions.
void MainWindow::start_anew() {
    if (notice_) {
        notice_->withdraw();
    }
    if (page_state_ == PageState::processing) {
        cancel_tracing();
        return;
    }
    call_in_page(press_new_button_function, bridge_world_name, "selector",
                 page_state_ == PageState::list ? "#list-new-btn" : "#new-btn");
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<MainWindow*>(data);
    self.file_drop_.reset();
    self.notice_.reset();
    self.pictures_->clear();
    self.window_ = nullptr;
    self.view_ = nullptr;
}

void MainWindow::present() {
    if (!closed()) {
        gtk_window_present(GTK_WINDOW(window_));
    }
}

void MainWindow::call_in_page(std::string_view body, const char* world, const char* name,
                              const std::string& value) {
    if (view_ == nullptr) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(value.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
        world, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::raise_event(std::string_view event, nlohmann::json payload) {
    const nlohmann::json detail{{"event", event}, {"payload", std::move(payload)}};
    call_in_page(raise_event_function, bridge_world_name, "detail",
                 detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void MainWindow::warn_in_console(const std::string& message) {
    // In the page's own world, where the page's console handling sees it.
    call_in_page(console_warning_function, nullptr, "message", message);
}

Status MainWindow::open_url(const std::string& url) {
    if (closed()) {
        return failure("the window is closed");
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), url.c_str(), GDK_CURRENT_TIME, &error)) {
        const ErrorPtr owned(error);
        return failure("Failed to open " + url + ": " + (error ? error->message : "unknown error"));
    }
    return {};
}

std::string MainWindow::shell_version() const {
    const auto version = [](unsigned major, unsigned minor, unsigned micro) {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    };
    return "gtk " +
           version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()) +
           ", webkitgtk " +
           version(webkit_get_major_version(), webkit_get_minor_version(),
                   webkit_get_micro_version());
}

Result<nlohmann::json> MainWindow::window_fact(std::string_view fact) const {
    if (closed()) {
        return failure("the window is closed");
    }
    GtkWindow* window = GTK_WINDOW(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    GdkRectangle frame{};
    int inner_x = 0, inner_y = 0, width = 0, height = 0;
    if (surface != nullptr) {
        gdk_window_get_frame_extents(surface, &frame);
        gdk_window_get_origin(surface, &inner_x, &inner_y);
    }
    gtk_window_get_size(window, &width, &height);
    const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
    if (fact == "scale-factor") {
        return gtk_widget_get_scale_factor(window_);
    }
    if (fact == "size") {
        return nlohmann::json{{"inner", {{"width", width}, {"height", height}}},
                              {"outer", {{"width", frame.width}, {"height", frame.height}}}};
    }
    if (fact == "position") {
        return nlohmann::json{{"inner", {{"x", inner_x}, {"y", inner_y}}},
                              {"outer", {{"x", frame.x}, {"y", frame.y}}}};
    }
    if (fact == "state") {
        return nlohmann::json{{"maximized", (state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
                              {"minimized", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
                              {"fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
                              {"focused", gtk_window_is_active(window) != FALSE},
                              {"visible", gtk_widget_is_visible(window_) != FALSE},
                              {"resizable", gtk_window_get_resizable(window) != FALSE},
                              {"decorated", gtk_window_get_decorated(window) != FALSE}};
    }
    if (fact == "title") {
        return std::string(gtk_window_get_title(window));
    }
    if (fact == "theme") {
        return prefers_dark(window_) ? "dark" : "light";
    }
    if (fact == "monitors") {
        return monitors_of(window_);
    }
    return failure("no window fact " + std::string(fact));
}

}  // namespace lumiplot::shell::gtk
