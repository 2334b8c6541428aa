// The GTK 3 + WebKitGTK back end of the shell's builder.
#include "shell/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/gtk/clipboard.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_scheme.hpp"

namespace lumiplot::shell {

namespace gtk {

namespace {

// End-to-end tests drive the window through WebDriver; nothing else may.
constexpr const char* automation_variable = "LUMIPLOT_AUTOMATION";

bool automation_requested() {
    const char* value = std::getenv(automation_variable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

class Application final : public ApplicationContext {
  public:
    Application(LaunchConfig config, CommandHandler handler)
        : config_(std::move(config)), handler_(std::move(handler)) {}

    ClipboardService& clipboard() override { return *clipboard_; }

    Status build();

  private:
    void allow_automation();
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

    const LaunchConfig config_;
    CommandHandler handler_;
    std::unique_ptr<Clipboard> clipboard_;
    WebKitWebContext* web_context_ = nullptr;
    std::shared_ptr<MainWindow> window_;
};

Status Application::build() {
    if (config_.windows.size() != 1) {
        return failure("the application has exactly one window");
    }
    clipboard_ = std::make_unique<Clipboard>();
    // Ephemeral: the page keeps nothing between runs and nothing is written to disk.
    web_context_ = webkit_web_context_new_ephemeral();
    serve_embedded_assets(web_context_, config_.page_delivery.assets);
    const bool automation = automation_requested();
    if (automation) {
        allow_automation();
    }
    window_ = LUMIPLOT_TRY(MainWindow::open(
        {config_, config_.windows.front(), *this, handler_, web_context_, automation}));
    return {};
}

void Application::allow_automation() {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
    auto& self = *static_cast<Application*>(data);
    const SemanticVersion& version = self.config_.package.version;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self.config_.package.name.c_str());
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The session drives the one window there is.
WebKitWebView* Application::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& self = *static_cast<Application*>(data);
    return self.window_ ? self.window_->view() : nullptr;
}

std::string display_failure() {
    const char* display = std::getenv("DISPLAY");
    return std::string("cannot open display: ") + (display ? display : "");
}

}  // namespace

}  // namespace gtk

Builder& Builder::command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Status Builder::run(LaunchConfig config) && {
    if (!gtk_init_check(nullptr, nullptr)) {
        return failure(gtk::display_failure());
    }
    // Lives until the process ends: a conversion may still hold its window when the loop stops.
    auto* application = new gtk::Application(std::move(config), std::move(handler_));
    LUMIPLOT_CHECK(application->build());
    gtk_main();
    // The window is gone. Conversions still running are abandoned with the process rather than
    // waited for, as nothing could show their results.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace lumiplot::shell
