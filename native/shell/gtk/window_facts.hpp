#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"

namespace lumiplot::shell::gtk {

// A fact about the window (null once it is closed): "scale-factor", "size", "position", "state",
// "title", "theme" or "monitors".
Result<nlohmann::json> window_fact(GtkWidget* window, std::string_view fact);

// Opens the URL with the system's default handler, on the window's screen.
Status open_url(GtkWidget* window, const std::string& url);

// The back end's name and version, such as "gtk 3.24.38, webkitgtk 2.50.6".
std::string shell_version();

}  // namespace lumiplot::shell::gtk
