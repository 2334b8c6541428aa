#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// The window's notice, above the page and outside it: GTK's error bar with its close button, a
// title line and the cause, both selectable; calm news in GTK's information bar, with a button
// that opens the folder it names in the desktop's file manager. It goes when the user closes it
// (the button, or Escape with the focus in it or in the page) or when the window withdraws it.
// To assistive
// technology it is a notification, the mapping of an alert, announced once each time a notice
// appears.
class NoticeBar {
  public:
    // The page (the web view) takes the keyboard's focus, on the control its shown state has,
    // when the notice goes while holding it, and when Tab leaves the notice.
    // `changed` is told whenever shown() or holds_selection() may have changed.
    NoticeBar(GtkWidget* page, std::function<void()> changed);
    NoticeBar(const NoticeBar&) = delete;
    NoticeBar& operator=(const NoticeBar&) = delete;
    ~NoticeBar();

    // Hidden until a notice comes, and left hidden by gtk_widget_show_all.
    GtkWidget* widget() const { return bar_; }
    void show(const Notice& notice);
    void withdraw();
    bool shown() const;
    // Whether a line shown has text selected, which Copy copies while the line has the focus.
    bool holds_selection() const;

  private:
    static void on_response(GtkInfoBar*, gint, gpointer self);
    static gboolean on_page_focus(GtkWidget* page, GtkDirectionType direction, gpointer);
    void open_folder();
    static void on_selection(GObject*, GParamSpec*, gpointer self);
    static gboolean on_page_key(GtkWidget* page, GdkEventKey* key, gpointer self);

    GtkWidget* page_;
    GtkWidget* bar_;
    GtkWidget* title_;
    GtkWidget* cause_;
    std::function<void()> changed_;
    GtkWidget* open_folder_;
    std::string folder_;
};

}  // namespace lumiplot::shell::gtk
