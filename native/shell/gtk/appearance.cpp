/*
 * Sets GTK's dark theme preference at once, then adjusts it from the desktop's settings portal
 * without blocking. The session bus connection comes first; its callback subscribes to later
 * changes and asks for the current value, and both routes end in apply_colour_scheme. The
 * GtkSettings object travels along as user data, with a reference held for each pending step.
 * Where the bus or the reply fails, the dark setting stays.
 */
#include "shell/gtk/appearance.hpp"

#include "shell/gtk/gobject.hpp"

namespace lumiplot::shell::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* colour_scheme_key = "color-scheme";

// The portal's colour schemes: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr guint32 prefer_light = 2;

void apply_colour_scheme(GtkSettings* settings, GVariant* value) {
    // Read wraps the value in one variant more than SettingChanged does.
    GVariant* scheme = g_variant_ref(value);
    // g_variant_get with "v" has already taken off one layer: a Read reply of (<<uint32 1>>)
    // arrives here as <uint32 1> and takes one turn, a changed value arrives as uint32 1 and takes
    // none.
    while (g_variant_is_of_type(scheme, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(scheme);
        g_variant_unref(scheme);
        scheme = inner;
    }
    // A value of another type leaves the theme as it is.
    if (g_variant_is_of_type(scheme, G_VARIANT_TYPE_UINT32)) {
        // 0, 1 and unknown numbers give dark; 2 alone gives light.
        const gboolean dark = g_variant_get_uint32(scheme) != prefer_light;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    g_variant_unref(scheme);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer settings) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" lends strings that belong to parameters, so they are not freed; "v" hands out a new
    // reference, dropped below.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_str_equal(name_space, appearance_namespace) && g_str_equal(key, colour_scheme_key)) {
        apply_colour_scheme(GTK_SETTINGS(settings), value);
    }
    g_variant_unref(value);
}

void on_colour_scheme_read(GObject* connection, GAsyncResult* result, gpointer settings) {
    GError* raw_error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &raw_error);
    const ErrorPtr error(raw_error);
    if (reply != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        apply_colour_scheme(GTK_SETTINGS(settings), value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    // Drops the reference taken in follow_desktop_appearance and passed on by on_session_bus, on
    // failure too.
    g_object_unref(settings);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer settings) {
    GError* raw_error = nullptr;
    // Kept for the life of the process, with the subscription on it.
    GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
    const ErrorPtr error(raw_error);
    if (bus == nullptr) {
        g_object_unref(settings);
        return;
    }
    // Subscribed before asking, so that a change between the two is not lost.
    g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged",
                                       portal_path, appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_setting_changed, g_object_ref(settings), g_object_unref);
    // This call inherits the callback's own reference to settings; the subscription above took a
    // separate one.
    g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, "Read",
                           g_variant_new("(ss)", appearance_namespace, colour_scheme_key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_colour_scheme_read, settings);
}

}  // namespace

void follow_desktop_appearance(GtkSettings* settings) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, g_object_ref(settings));
}

}  // namespace lumiplot::shell::gtk
