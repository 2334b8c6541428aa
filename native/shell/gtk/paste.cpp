#include "shell/gtk/paste.hpp"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "engine/conversion/workspace.hpp"
#include "shell/gtk/gobject.hpp"

namespace lumiplot::shell::gtk {

namespace {

// The state of one paste. It has one owner at a time: GTK's user data while a request is pending,
// a `PastePtr` while a callback runs.
struct Paste {
    GtkClipboard* clipboard;
    std::function<bool()> still_wanted;
    std::function<void(std::vector<std::string>)> deliver;
    std::function<void(Notice)> refuse;
};

using PastePtr = std::unique_ptr<Paste>;

Paste* release(PastePtr paste) {
    return paste.release();
}

// Takes back what `release` gave up. Each callback does this once, so that every early return
// frees the paste; a second call on the same pointer would delete it twice.
PastePtr take(gpointer data) {
    return PastePtr(static_cast<Paste*>(data));
}

// The paths of the images the clipboard gave, or why it gave none.
using Found = std::expected<std::vector<std::string>, Notice>;

std::unexpected<Notice> no_image() {
    return std::unexpected(clipboard_without_image());
}

// Atoms are interned, so equal names give equal atoms. GDK keeps the pointer to a new name without
// copying it, so `name` has to be a literal.
bool offers(std::span<GdkAtom> targets, const char* name) {
    const GdkAtom wanted = gdk_atom_intern_static_string(name);
    return std::ranges::find(targets, wanted) != targets.end();
}

// What file managers write: GNOME's, Xfce's and others' x-special/gnome-copied-files is "copy"
// or "cut" on the first line, then one URI a line; text/uri-list is URIs, one a line, with
// comments.
std::vector<std::string> local_files(std::string_view listing, bool after_verb) {
    std::vector<std::string> files;
    bool skip_first = after_verb;
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        std::string line(listing.substr(0, end));
        listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The exchange stands first so that the first line clears the flag even when it is empty;
        // otherwise the line after it would be lost as the verb.
        if (std::exchange(skip_first, false) || line.empty() || line.front() == '#') {
            continue;
        }
        // A URI that is not a file's gives null and is left out, while the rest of the listing
        // still counts.
        CharPtr path(g_filename_from_uri(line.c_str(), nullptr, nullptr));
        if (path) {
            files.emplace_back(path.get());
        }
    }
    return files;
}

// Why the file cannot be read, where it cannot, in the words the image reader would use. A
// folder brings what it holds, as it does from every door.
std::optional<std::string> unreadable_because(const std::string& path) {
    GStatBuf status;
    if (g_stat(path.c_str(), &status) != 0 || g_access(path.c_str(), R_OK) != 0) {
        return last_system_error_text();
    }
    if (S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        return std::string(not_a_regular_file);
    }
    return std::nullopt;
}

// One file URI, or one absolute path, and nothing else: the file it names, if it can be read.
Found named_file(const char* text) {
    if (text == nullptr) {
        return no_image();
    }
    // `g_strstrip` works in place, so it gets a copy of GTK's text. Line breaks at the ends go
    // here; one that remains means several lines, which name no single file.
    CharPtr trimmed(g_strstrip(g_strdup(text)));
    const std::string_view line(trimmed.get());
    if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) {
        return no_image();
    }
    CharPtr from_uri(g_filename_from_uri(trimmed.get(), nullptr, nullptr));
    // Text that is no file URI is tried as a plain path. A web address or a relative path ends at
    // the next check, as it is not absolute.
    std::string path = from_uri ? from_uri.get() : trimmed.get();
    if (!g_path_is_absolute(path.c_str())) {
        return no_image();
    }
    if (auto cause = unreadable_because(path)) {
        return std::unexpected(unreadable(path, std::move(*cause)));
    }
    return std::vector{std::move(path)};
}

// Time passes between a request and its callback, so the wish is asked for again here. The paste
// and its functions are freed on return.
void answer_if_wanted(PastePtr paste, Found found) {
    if (!paste->still_wanted()) {
        return;
    }
    if (found) {
        paste->deliver(std::move(*found));
    } else {
        paste->refuse(std::move(found).error());
    }
}

void on_file_listing(GtkClipboard*, GtkSelectionData* data, gpointer pending) {
    PastePtr paste = take(pending);
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    if (bytes == nullptr || length <= 0) {
        answer_if_wanted(std::move(paste), no_image());
        return;
    }
    const std::string_view listing(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(length));
    // Both listings arrive in this callback, and only the target tells whether the first line is a
    // verb.
    const bool gnome = gtk_selection_data_get_target(data) ==
                       gdk_atom_intern_static_string("x-special/gnome-copied-files");
    auto files = local_files(listing, gnome);
    answer_if_wanted(std::move(paste), files.empty() ? no_image() : Found(std::move(files)));
}

// Kept as the file the image is traced from; the next paste replaces it.
Found kept(std::span<const std::uint8_t> png) {
    if (png.empty()) {
        return no_image();
    }
    const auto path = pasted_image_path();
    if (!path) {
        return std::unexpected(
            conversion_failed(pasted_image_file_name, FailureKind::other, path.error()));
    }
    if (const Status written = replace_file(*path, png); !written) {
        return std::unexpected(conversion_failed(*path, FailureKind::other, written.error()));
    }
    return std::vector{*path};
}

void keep_and_deliver(PastePtr paste, std::span<const std::uint8_t> png) {
    // Asked before `kept` runs, so that an abandoned paste does not overwrite the stored image.
    if (paste->still_wanted()) {
        answer_if_wanted(std::move(paste), kept(png));
    }
}

// PNG data is kept byte for byte, so nothing of it is lost (16-bit samples, transparency).
void on_png(GtkClipboard*, GtkSelectionData* data, gpointer pending) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    // A failed request has a length of -1 or no bytes; either becomes an empty span, which `kept`
    // refuses. The bytes are GTK's, so they are written before this callback returns.
    keep_and_deliver(take(pending),
                     {bytes, bytes == nullptr ? 0 : static_cast<std::size_t>(std::max(length, 0))});
}

// Any other kind of image that GdkPixbuf reads, stored losslessly as PNG.
void on_image(GtkClipboard*, GdkPixbuf* image, gpointer pending) {
    PastePtr paste = take(pending);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (image == nullptr ||
        !gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
        answer_if_wanted(std::move(paste), no_image());
        return;
    }
    const CharPtr png(buffer);
    // PNG data contains zero bytes, so the size goes along and the buffer is not read as a C
    // string. `png` holds it until the file is written.
    keep_and_deliver(std::move(paste), {reinterpret_cast<const std::uint8_t*>(png.get()), size});
}

void on_text(GtkClipboard*, const gchar* text, gpointer pending) {
    answer_if_wanted(take(pending), named_file(text));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer pending) {
    PastePtr paste = take(pending);
    if (!paste->still_wanted()) {
        return;
    }
    // An empty clipboard, or an owner that does not answer: no list, and a count of -1.
    if (atoms == nullptr || count <= 0) {
        answer_if_wanted(std::move(paste), no_image());
        return;
    }
    std::span<GdkAtom> targets(atoms, static_cast<std::size_t>(count));
    // Listings go first, so that copied files keep their own paths, and several can come at once.
    // Only one kind is requested: if its content turns out unusable, the paste is refused and the
    // next kind is not tried.
    for (const char* listing : {"x-special/gnome-copied-files", "text/uri-list"}) {
        if (offers(targets, listing)) {
            gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(listing),
                                           on_file_listing, release(std::move(paste)));
            return;
        }
    }
    // Asked before the general image check, which accepts PNG too and would have it decoded and
    // encoded again.
    if (offers(targets, "image/png")) {
        gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("image/png"),
                                       on_png, release(std::move(paste)));
    } else if (gtk_targets_include_image(atoms, count, FALSE)) {
        gtk_clipboard_request_image(clipboard, on_image, release(std::move(paste)));
    } else if (gtk_targets_include_text(atoms, count)) {
        gtk_clipboard_request_text(clipboard, on_text, release(std::move(paste)));
    } else {
        answer_if_wanted(std::move(paste), no_image());
    }
}

}  // namespace

void paste_image(GtkClipboard* clipboard, std::function<bool()> still_wanted,
                 std::function<void(std::vector<std::string>)> paste,
                 std::function<void(Notice)> refuse) {
    // Returns without waiting for the owner of the clipboard; the outcome comes later through
    // `paste` or `refuse`, so whatever they capture must still be valid then.
    gtk_clipboard_request_targets(
        clipboard, on_targets,
        release(std::make_unique<Paste>(clipboard, std::move(still_wanted), std::move(paste),
                                        std::move(refuse))));
}

}  // namespace lumiplot::shell::gtk
