#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

namespace lumiplot::shell::gtk {

// How far a touchpad's pinch has gone: "begin", "update", "end" or "cancel", and its scale
// since it began.
using PinchTold = std::function<void(std::string_view phase, double scale)>;

// A touchpad's pinch over the window is told, and kept from the web view, which would scale the
// whole page with it: the page zooms the drawing instead. The window owns what it is told with.
void tell_pinches(GtkWidget* window, PinchTold told);

}  // namespace lumiplot::shell::gtk
