#pragma once

#include <gtk/gtk.h>

#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// The window's notice, above the page and outside it: GTK's error bar with its close button, a
// title line and the cause. It goes when the user closes it (the button, or Escape with the focus
// in it) or when the window withdraws it. To assistive technology it is a notification, the
// mapping of an alert, announced once each time a notice appears.
class NoticeBar {
  public:
    NoticeBar();
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;

    // Hidden until a notice comes, and left hidden by gtk_widget_show_all.
    GtkWidget* widget() const { return bar_; }
    void show(const Notice& notice);
    void withdraw();

  private:
    GtkWidget* bar_;
    GtkWidget* title_;
    GtkWidget* cause_;
};

}  // namespace lumiplot::shell::gtk
