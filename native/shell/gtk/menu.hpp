#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/launch_config.hpp"

namespace lumiplot::shell::gtk {

// The standard application menu: an application submenu titled with the package name, then
// File, Edit, View and Window. Its actions are added to the window. The configuration outlives
// the window.
GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, const LaunchConfig& config);

}  // namespace lumiplot::shell::gtk
