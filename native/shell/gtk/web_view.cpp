#include "shell/gtk/web_view.hpp"

#include "shell/bridge_script.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/page_scheme.hpp"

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

}  // namespace

WebKitWebView* create_page_view(WebKitWebContext* web_context, const WindowSettings& settings,
                                bool controlled_by_automation, GCallback on_message,
                                gpointer data) {
    ObjectPtr<WebKitUserContentManager> manager(bridge_content_manager());
    ObjectPtr<WebKitSettings> web_settings(page_settings(settings));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", manager.get(), "settings",
                                              web_settings.get(), "is-controlled-by-automation",
                                              controlled_by_automation ? TRUE : FALSE, nullptr));
    if (view == nullptr) {
        return nullptr;
    }
    g_signal_connect(
        manager.get(),
        (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
        on_message, data);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    return view;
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

void call_in_page(WebKitWebView* view, std::string_view body, const char* world, const char* name,
                  const std::string& value) {
    if (view == nullptr) {
        return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(value.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
        world, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lumiplot::shell::gtk
