#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/launch_config.hpp"

namespace lumiplot::shell::gtk {

// The web view on the embedded page: the bridge's scripts in their worlds, its message handler
// connected to on_message (with data), and nothing but the application's own origin ever loaded,
// in the view or in a frame. Null where WebKit makes none.
WebKitWebView* create_page_view(WebKitWebContext* web_context, const WindowSettings& settings,
                                bool controlled_by_automation, GCallback on_message, gpointer data);

// The view inside a box that shows the page's background until the page has drawn.
GtkWidget* paint_before_the_page(WebKitWebView* view, const WindowSettings& settings);

// Runs the function body in the script world (nullptr: the page's) with one string argument.
void call_in_page(WebKitWebView* view, std::string_view body, const char* world, const char* name,
                  const std::string& value);

}  // namespace lumiplot::shell::gtk
