#include "shell/gtk/clipboard.hpp"

namespace lumiplot::shell::gtk {

namespace {

Result<GtkClipboard*> take_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    GtkClipboard* clipboard = display == nullptr
                                  ? nullptr
                                  : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
        return failure("the system clipboard is not available");
    }
    return clipboard;
}

// The target under which a drawing is offered as a drawing: pasted into a drawing program, an
// SVG is a picture, pasted into a text editor, it is text.
constexpr guint as_drawing = 1;
constexpr const char* svg_type = "image/svg+xml";

void hand_over_text(GtkClipboard*, GtkSelectionData* selection, guint kind, gpointer text) {
    const auto& bytes = *static_cast<const std::string*>(text);
    if (kind == as_drawing) {
        gtk_selection_data_set(selection, gdk_atom_intern_static_string(svg_type), 8,
                               reinterpret_cast<const guchar*>(bytes.data()),
                               static_cast<gint>(bytes.size()));
        return;
    }
    gtk_selection_data_set_text(selection, bytes.data(), static_cast<gint>(bytes.size()));
}

bool is_svg_document(const std::string& text) {
    return text.starts_with("<svg");
}

void forget_text(GtkClipboard*, gpointer text) {
    delete static_cast<std::string*>(text);
}

}  // namespace

Clipboard::Clipboard() : handle_(take_clipboard()) {}

// gtk_clipboard_set_text would mark the text for a clipboard manager to store, and GTK would
// then wait up to ten seconds at exit even where none runs; offering the text ourselves does
// not, and the hand-over at quit asks for a manager first.
Status Clipboard::write_text(std::string text) {
    std::lock_guard lock(mutex_);
    if (!handle_) {
        return failure("Failed to write to the clipboard: " + handle_.error());
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    if (is_svg_document(text)) {
        gtk_target_list_add(list, gdk_atom_intern_static_string(svg_type), 0, as_drawing);
    }
    gint target_count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &target_count);
    gtk_target_list_unref(list);
    auto* owned = new std::string(std::move(text));
    const gboolean offered = gtk_clipboard_set_with_data(
        *handle_, targets, static_cast<guint>(target_count), hand_over_text, forget_text, owned);
    gtk_target_table_free(targets, target_count);
    if (!offered) {
        delete owned;
        return failure("Failed to write to the clipboard: the system refused the text");
    }
    // Make sure the display server has recorded the new owner before the caller is told.
    gdk_display_sync(gtk_clipboard_get_display(*handle_));
    return {};
}

void Clipboard::hand_over_to_clipboard_manager() {
    GtkClipboard* clipboard = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!handle_) {
            return;
        }
        GdkDisplay* display = gtk_clipboard_get_display(*handle_);
        // Only while a window of this process still owns the clipboard: what another program
        // put there since is not ours to hand over.
        const bool ours = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        if (!ours || !gdk_display_supports_clipboard_persistence(display)) {
            return;
        }
        clipboard = *handle_;
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    }
    // Runs the main loop until the manager has the text, so no lock is held across it.
    gtk_clipboard_store(clipboard);
}

}  // namespace lumiplot::shell::gtk
