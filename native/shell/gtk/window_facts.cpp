/*
 * Reads the state of a GTK window on request and hands links to the desktop. A fact is looked up
 * by its name and comes back as JSON, built from the GTK widget, from its GDK window or, for the
 * theme and the monitors, by the helpers above it. Nothing is cached, so each answer holds for the
 * moment of the call. A null window is an error for both the facts and the links, while the
 * version text needs no window.
 */
#include "shell/gtk/window_facts.hpp"

#include <webkit2/webkit2.h>

#include "shell/gtk/gobject.hpp"

namespace lumiplot::shell::gtk {

namespace {

// Either sign is enough: the application's preference for a dark variant, or a theme name ending
// in "-dark" or ":dark". The match is case-sensitive, so "Example-dark" counts and "Example-Dark"
// does not.
bool prefers_dark(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // g_object_get hands over a copy of the string, which is freed here on return.
    const CharPtr theme_name(theme);
    return prefer_dark || (theme_name && (g_str_has_suffix(theme_name.get(), "-dark") ||
                                          g_str_has_suffix(theme_name.get(), ":dark")));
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
        // GDK gives null where the model is unknown; the name is then an empty string, so the key
        // is there for every monitor.
        const char* model = gdk_monitor_get_model(monitor);
        monitors.push_back({{"name", model ? model : ""},
                            {"area", rectangle(area.x, area.y, area.width, area.height)},
                            {"scale_factor", gdk_monitor_get_scale_factor(monitor)}});
    }
    return monitors;
}

}  // namespace

Status open_url(GtkWidget* window_, const std::string& url) {
    if (window_ == nullptr) {
        return failure("the window is closed");
    }
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), url.c_str(), GDK_CURRENT_TIME, &error)) {
        // Owns the error until the message has been copied into the failure below.
        const ErrorPtr owned(error);
        return failure("Failed to open " + url + ": " + (error ? error->message : "unknown error"));
    }
    return {};
}

// The versions are those of the libraries loaded at run time, not of the headers compiled against.
std::string shell_version() {
    const auto version = [](unsigned major, unsigned minor, unsigned micro) {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    };
    return "gtk " +
           version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version()) +
           ", webkitgtk " +
           version(webkit_get_major_version(), webkit_get_minor_version(),
                   webkit_get_micro_version());
}

Result<nlohmann::json> window_fact(GtkWidget* window_, std::string_view fact) {
    if (window_ == nullptr) {
        return failure("the window is closed");
    }
    GtkWindow* window = GTK_WINDOW(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    // A widget not yet realized has no GDK window: the frame and the origin then stay zero and the
    // state has no flags set, while the inner size still comes from GTK.
    GdkRectangle frame{};
    int inner_x = 0, inner_y = 0, width = 0, height = 0;
    if (surface != nullptr) {
        // The frame takes in the window manager's decorations, where there are any; the origin is
        // that of the content, so "outer" and "inner" can differ.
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
    // Names are matched exactly, so an unknown one ends here as an error that repeats it.
    return failure("no window fact " + std::string(fact));
}

}  // namespace lumiplot::shell::gtk
