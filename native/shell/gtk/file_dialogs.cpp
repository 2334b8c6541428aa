#include "shell/gtk/file_dialogs.hpp"

#include <span>

#include "engine/common/file_io.hpp"
#include "engine/conversion/workspace.hpp"
#include "shell/gtk/gobject.hpp"

namespace lumiplot::shell::gtk {

namespace {

// The extensions the page takes; matched without regard to case, as the page does.
constexpr const char* page_extensions[] = {"png", "jpg", "jpeg", "webp", "avif"};

// "*.[pP][nN][gG]": file choosers match patterns with case.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char letter : extension) {
        pattern += {'[', static_cast<char>(g_ascii_tolower(letter)),
                    static_cast<char>(g_ascii_toupper(letter)), ']'};
    }
    return pattern;
}

GtkFileFilter* filter_of(const char* name, std::span<const char* const> extensions) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name);
    for (const char* extension : extensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    return filter;
}

GtkFileFilter* all_files() {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "All files");
    gtk_file_filter_add_pattern(filter, "*");
    return filter;
}

// The user's Pictures folder where the desktop names one that exists, else the home folder.
std::string pictures_folder() {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures != nullptr && g_file_test(pictures, G_FILE_TEST_IS_DIR)) {
        return pictures;
    }
    return g_get_home_dir();
}

GtkFileChooserNative* chooser(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                              const char* accept) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    return dialog;
}

// Runs the dialog and calls back with the chosen path once it closes; the dialog and the
// callback live until then.
void run_chooser(GtkFileChooserNative* dialog, std::function<void(std::string)> chosen) {
    using Callback = std::function<void(std::string)>;
    const auto respond = +[](GtkNativeDialog* self, gint response, gpointer data) {
        const std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
        CharPtr path(response == GTK_RESPONSE_ACCEPT
                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))
                         : nullptr);
        g_object_unref(self);
        if (path) {
            (*callback)(path.get());
        }
    };
    g_signal_connect(dialog, "response", G_CALLBACK(respond), new Callback(std::move(chosen)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// As run_chooser, with every file chosen, in the chooser's order.
void run_chooser_for_files(GtkFileChooserNative* dialog,
                           std::function<void(std::vector<std::string>)> chosen) {
    using Callback = std::function<void(std::vector<std::string>)>;
    const auto respond = +[](GtkNativeDialog* self, gint response, gpointer data) {
        const std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
        std::vector<std::string> paths;
        GSList* names = response == GTK_RESPONSE_ACCEPT
                            ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self))
                            : nullptr;
        for (GSList* name = names; name != nullptr; name = name->next) {
            paths.emplace_back(static_cast<const char*>(name->data));
        }
        g_slist_free_full(names, g_free);
        g_object_unref(self);
        if (!paths.empty()) {
            (*callback)(std::move(paths));
        }
    };
    g_signal_connect(dialog, "response", G_CALLBACK(respond), new Callback(std::move(chosen)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// "photo.jpg" becomes "photo.svg"; a name without an extension gains one.
std::string svg_name_for(const std::string& source) {
    const CharPtr base(g_path_get_basename(source.c_str()));
    std::string name(base.get());
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    return name + ".svg";
}

void show_failure(GtkWindow* parent, const std::string& path, const std::string& cause) {
    const CharPtr name(g_filename_display_name(path.c_str()));
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "The drawing could not be saved");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s: %s", name.get(),
                                             cause.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Save Failed");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

}  // namespace

void choose_images(GtkWindow* parent, std::function<void(std::vector<std::string>)> chosen) {
    GtkFileChooserNative* dialog =
        chooser(parent, "Open Image", GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(files, TRUE);
    gtk_file_chooser_add_filter(files, filter_of("Images (PNG, JPG, WebP, AVIF)", page_extensions));
    gtk_file_chooser_add_filter(files, all_files());
    gtk_file_chooser_set_current_folder(files, pictures_folder().c_str());
    run_chooser_for_files(dialog, std::move(chosen));
}

void save_drawing(GtkWindow* parent, Drawing drawing) {
    GtkFileChooserNative* dialog =
        chooser(parent, "Save SVG", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    constexpr const char* svg_extension[] = {"svg"};
    gtk_file_chooser_add_filter(files, filter_of("SVG images", svg_extension));
    gtk_file_chooser_add_filter(files, all_files());
    const CharPtr image_folder(g_path_get_dirname(drawing.source.c_str()));
    const bool beside_image =
        // A pasted image lives in the process's private folder, no place to save beside.
        !in_private_directory(drawing.source) &&
        g_file_test(image_folder.get(), G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(
        files, beside_image ? image_folder.get() : pictures_folder().c_str());
    gtk_file_chooser_set_current_name(files, svg_name_for(drawing.source).c_str());
    run_chooser(dialog, [parent, svg = std::move(drawing.svg)](std::string path) {
        const auto bytes = std::as_bytes(std::span(*svg));
        const Status saved =
            replace_file(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!saved) {
            show_failure(parent, path, saved.error());
        }
    });
}

}  // namespace lumiplot::shell::gtk
