#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/main_window.hpp"
#include "shell/launch_config.hpp"

namespace lumiplot::shell::gtk {

// The standard application menu: an application submenu titled with the application's name, then
// File, Edit, View and Window. Its actions are added to the window. The configuration and the
// owner outlive the window.
GtkWidget* build_menu_bar(MainWindow& owner, GtkWindow* window, WebKitWebView* view,
                          const LaunchConfig& config);

// Enables the items that act on what the page shows: saving the drawing shown, clearing a result
// or a list, cancelling conversions while they can be, saving every drawing of the list once
// it holds one, copying while there is something to copy, and New while a notice shows, which
// it clears. Pasting and opening are refused while a conversion runs by the page itself.
void follow_page_state(GtkWindow* window, PageState state, bool cancellable, bool saveable,
                       bool drawings_to_save, bool copyable, bool notice_shown);

}  // namespace lumiplot::shell::gtk
