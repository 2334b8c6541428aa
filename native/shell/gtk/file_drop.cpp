/*
 * Turns the view's GTK drag signals into the page events "file-drag-hover", "file-drag-cancelled"
 * and "file-drop", for drags that no widget of this application started. The dragged paths arrive
 * after they are asked for: on_motion and on_drop queue a purpose and request the data, and
 * on_data_received takes the oldest purpose to tell which event to raise. A leave is put off to an
 * idle callback, which a drop or a new motion calls off. The queue and the flags have no lock, as
 * the handlers run on GTK's main loop.
 */
#include "shell/gtk/file_drop.hpp"

#include <string>

#include "shell/gtk/gobject.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell::gtk {

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool from_outside(GdkDragContext* drag) {
    return gtk_drag_get_source_widget(drag) == nullptr;
}

bool offers_uri_list(GdkDragContext* drag) {
    for (GList* target = gdk_drag_context_list_targets(drag); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) {
            return true;
        }
    }
    return false;
}

// Absolute paths of the file URIs, in the order the drag data lists them; other URIs are
// skipped. Each as the page holds a path.
nlohmann::json paths_of(GtkSelectionData* data) {
    nlohmann::json paths = nlohmann::json::array();
    gchar** uris = data == nullptr ? nullptr : gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
        // Undoes the URI's escapes, so "a%20b.png" ends as "a b.png"; a URI that is no file URI
        // gives null.
        CharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
        if (path) {
            paths.push_back(path_for_page(path.get()));
        }
    }
    g_strfreev(uris);
    return paths;
}

GdkDragAction chosen_action(GdkDragContext* drag) {
    if (gdk_drag_context_get_actions(drag) & GDK_ACTION_COPY) {
        return GDK_ACTION_COPY;
    }
    return gdk_drag_context_get_suggested_action(drag);
}

}  // namespace

// The signals carry `this`, so the view has to outlive the handler, whose destructor disconnects
// them.
FileDropHandler::FileDropHandler(GtkWidget* view, RaiseEvent raise)
    : view_(view), raise_(std::move(raise)) {
    // Connected before the web view's own handlers run: returning TRUE, or stopping the
    // emission, keeps the web view from seeing the drag.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
}

FileDropHandler::~FileDropHandler() {
    // The waiting idle callback holds `this` and would run on a destroyed object.
    cancel_pending_leave();
    g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean FileDropHandler::on_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time,
                                    gpointer data) {
    auto& self = *static_cast<FileDropHandler*>(data);
    if (!from_outside(drag)) {
        return FALSE;
    }
    // Back before the leave was handled: the drag never really left.
    self.cancel_pending_leave();
    // Motion repeats while the pointer moves; the hover is raised or requested on the first one
    // only.
    if (!self.inside_) {
        self.inside_ = true;
        self.cancel_after_hover_ = false;
        if (offers_uri_list(drag)) {
            self.request_paths(drag, time, Purpose::hover);
        } else {
            self.raise_("file-drag-hover", nlohmann::json::array());
        }
    }
    gdk_drag_status(drag, chosen_action(drag), time);
    return TRUE;
}

// GTK signals a leave just before every drop; only a leave that no drop follows is a cancel.
void FileDropHandler::on_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer data) {
    auto& self = *static_cast<FileDropHandler*>(data);
    if (!from_outside(drag) || !self.inside_) {
        return;
    }
    g_signal_stop_emission_by_name(view, "drag-leave");
    self.cancel_pending_leave();
    // Runs once the main loop has nothing more urgent, so a drop that follows at once can still
    // cancel it.
    self.pending_leave_ = g_idle_add(on_left, &self);
}

gboolean FileDropHandler::on_left(gpointer data) {
    auto& self = *static_cast<FileDropHandler*>(data);
    // The source ends with this call; a kept id would make a later cancel remove a source that is
    // gone.
    self.pending_leave_ = 0;
    self.inside_ = false;
    // With a hover still waiting for its data, the cancel is left to on_data_received, so the page
    // gets the two in order.
    for (const Purpose purpose : self.requests_) {
        if (purpose == Purpose::hover) {
            self.cancel_after_hover_ = true;  // the hover has not been raised yet
            return G_SOURCE_REMOVE;
        }
    }
    self.raise_("file-drag-cancelled", nullptr);
    return G_SOURCE_REMOVE;
}

gboolean FileDropHandler::on_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time,
                                  gpointer data) {
    auto& self = *static_cast<FileDropHandler*>(data);
    if (!from_outside(drag)) {
        return FALSE;
    }
    self.cancel_pending_leave();
    self.inside_ = false;
    if (offers_uri_list(drag)) {
        self.request_paths(drag, time, Purpose::drop);
    } else {
        self.raise_("file-drop", nlohmann::json::array());
        // No data was requested, so the drag is finished here, as failed; otherwise
        // on_data_received finishes it.
        gtk_drag_finish(drag, FALSE, FALSE, time);
    }
    return TRUE;
}

void FileDropHandler::on_data_received(GtkWidget* view, GdkDragContext* drag, gint, gint,
                                       GtkSelectionData* selection, guint, guint time,
                                       gpointer data) {
    auto& self = *static_cast<FileDropHandler*>(data);
    if (self.requests_.empty()) {
        return;  // the web view asked for this data, for a drag of its own
    }
    g_signal_stop_emission_by_name(view, "drag-data-received");
    // The signal does not say which request it answers; answers are matched to requests in the
    // order they were made.
    const Purpose purpose = self.requests_.front();
    self.requests_.pop_front();
    if (purpose == Purpose::hover) {
        self.raise_("file-drag-hover", paths_of(selection));
        if (self.cancel_after_hover_) {
            self.cancel_after_hover_ = false;
            self.raise_("file-drag-cancelled", nullptr);
        }
        return;
    }
    self.raise_("file-drop", paths_of(selection));
    // The second flag stays FALSE, so the source is not asked to delete its files, even after a
    // move.
    gtk_drag_finish(drag, TRUE, FALSE, time);
}

void FileDropHandler::request_paths(GdkDragContext* drag, guint time, Purpose purpose) {
    // Queued first, so that the purpose is there however soon the data arrives.
    requests_.push_back(purpose);
    gtk_drag_get_data(view_, drag, uri_list_atom(), time);
}

void FileDropHandler::cancel_pending_leave() {
    if (pending_leave_ != 0) {
        g_source_remove(pending_leave_);
        pending_leave_ = 0;
    }
}

}  // namespace lumiplot::shell::gtk
