#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace lumiplot::shell::gtk {

// Turns drags from outside the window into the page's three file-drop events and keeps the web
// view from handling them itself; drags that start inside the page are left to the web view.
class FileDropHandler {
  public:
    using RaiseEvent = std::function<void(std::string_view event, nlohmann::json payload)>;

    FileDropHandler(GtkWidget* view, RaiseEvent raise);
    FileDropHandler(const FileDropHandler&) = delete;
    FileDropHandler& operator=(const FileDropHandler&) = delete;
    ~FileDropHandler();

  private:
    enum class Purpose { hover, drop };

    static gboolean on_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time,
                              gpointer self);
    static void on_leave(GtkWidget* view, GdkDragContext* drag, guint time, gpointer self);
    static gboolean on_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint time,
                            gpointer self);
    static void on_data_received(GtkWidget* view, GdkDragContext* drag, gint x, gint y,
                                 GtkSelectionData* data, guint info, guint time, gpointer self);
    static gboolean on_left(gpointer self);

    void request_paths(GdkDragContext* drag, guint time, Purpose purpose);
    void cancel_pending_leave();

    GtkWidget* view_;
    RaiseEvent raise_;
    bool inside_ = false;
    bool cancel_after_hover_ = false;
    guint pending_leave_ = 0;
    std::deque<Purpose> requests_;
};

}  // namespace lumiplot::shell::gtk
