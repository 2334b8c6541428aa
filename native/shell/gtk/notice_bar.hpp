#pragma once

#include <gtk/gtk.h>

#include <string>

#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// The window's notice, above the page and outside it: GTK's error bar with its close button, a
// title line and the cause, both selectable; calm news in GTK's information bar, with a button
// that opens the folder it names in the desktop's file manager. It goes when the user closes it
// (the button, or Escape with the focus in it) or when the window withdraws it. To assistive
// technology it is a notification, the mapping of an alert, announced once each time a notice
// appears.
class NoticeBar {
  public:
    // The page (the web view) takes the keyboard's focus, on the control its shown state has,
    // when the notice goes while holding it, and when Tab leaves the notice.
    explicit NoticeBar(GtkWidget* page);
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;
    ~NoticeBar();

    // Hidden until a notice comes, and left hidden by gtk_widget_show_all.
    GtkWidget* widget() const { return bar_; }
    void show(const Notice& notice);
    void withdraw();

  private:
    static void on_response(GtkInfoBar*, gint, gpointer self);
    static gboolean on_page_focus(GtkWidget* page, GtkDirectionType direction, gpointer);
    void open_folder();

    GtkWidget* page_;
    GtkWidget* bar_;
    GtkWidget* title_;
    GtkWidget* cause_;
    GtkWidget* open_folder_;
    std::string folder_;
};

}  // namespace lumiplot::shell::gtk
