#pragma once

#include <gtk/gtk.h>

namespace lumiplot::shell::gtk {

// The window's chrome follows the desktop's light or dark preference, as the settings portal
// reports it, and changes with it. Where the desktop states no preference (or runs no portal),
// the chrome is dark, to sit well with the page, which is always dark.
void follow_desktop_appearance(GtkSettings* settings);

}  // namespace lumiplot::shell::gtk
