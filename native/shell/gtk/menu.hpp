#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/launch_config.hpp"
#include "shell/listed_drawings.hpp"
#include "shell/notice.hpp"
#include "shell/page_state.hpp"

namespace lumiplot::shell::gtk {

// What the menu asks of its window.
class MenuOwner {
  public:
    virtual ~MenuOwner() = default;
    virtual bool closed() const = 0;
    virtual PageState page_state() const = 0;
    // A conversion runs, alone or of the list: it can be cancelled, and what comes in now is
    // passed over.
    virtual bool busy() const = 0;
    // The shown drawing, only while it is shown; whether there is one, without reading it.
    virtual std::optional<Drawing> shown_drawing() const = 0;
    virtual bool shows_drawing() const = 0;
    // The drawings of the list shown, in its order; whether it holds one, without reading them.
    virtual std::vector<Drawing> batch_drawings() const = 0;
    virtual bool holds_listed_drawings() const = 0;
    // Whether Copy has anything to copy: the drawing shown, or text selected in the page or the
    // notice.
    virtual bool copyable() const = 0;
    // Gives the page the files as a drop of their paths.
    virtual void open_files(std::vector<std::string> paths, bool by_keyboard) = 0;
    virtual void tell(const Notice& notice) = 0;
    // Presses the page's "New" button.
    virtual void start_anew() = 0;
    virtual void cancel_tracing() = 0;
    // Zooms the drawing shown: "in", "out", "fit" or "actual" (its image's own size).
    virtual void zoom_drawing(std::string_view to) = 0;
    // Hands the page a choice of the View menu's tracing options ("black-and-white", "colour",
    // "invert", "reset"): the options live in the page, beside the drawing.
    virtual void choose_trace_option(std::string_view choice) = 0;
};

// The standard application menu: an application submenu titled with the application's name, then
// File, Edit, View and Window. Its actions are added to the window. The configuration and the
// owner outlive the window.
GtkWidget* build_menu_bar(MenuOwner& owner, GtkWindow* window, WebKitWebView* view,
                          const LaunchConfig& config);

// Enables the items that act on what the page shows: saving the drawing shown, clearing a result
// or a list, zooming the drawing shown, cancelling conversions while they can be, saving every
// drawing of the list once it holds one, copying while there is something to copy, and New while
// a notice shows, which it clears. Pasting and opening are refused while a conversion runs by the
// page itself.
void follow_page_state(GtkWindow* window, PageState state, bool cancellable, bool saveable,
                       bool drawings_to_save, bool copyable, bool notice_shown);

}  // namespace lumiplot::shell::gtk
