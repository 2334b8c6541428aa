/*
 * Shows the desktop's dialogs for opening images and saving SVG drawings, and writes the files
 * once the user has answered. The three entry points set up a chooser, show it and return; the
 * rest happens in a callback run by the dialog's response, so what it needs is moved or copied
 * into it. A single drawing is written as soon as the chooser closes. A batch is first laid out as
 * a plan and checked for files in the way, which the user must agree to replace before save_all
 * runs. Written files are told to the window, and failures go into message dialogs.
 */
#include "shell/gtk/file_dialogs.hpp"

#include <span>
#include <utility>

#include "engine/common/file_io.hpp"
#include "engine/conversion/workspace.hpp"
#include "engine/decode/decoder.hpp"
#include "engine/output/save_all.hpp"
#include "engine/output/svg_files.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/page_formats.hpp"
#include "shell/page_paths.hpp"
#include "shell/saved_notice.hpp"

namespace lumiplot::shell::gtk {

namespace {

// "*.[pP][nN][gG]": file choosers match patterns with case.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char letter : extension) {
        // The ASCII functions ignore the locale, so `i` pairs with `I` under a Turkish one too. A
        // digit gives a set like [22], which matches just that digit.
        pattern += {'[', static_cast<char>(g_ascii_tolower(letter)),
                    static_cast<char>(g_ascii_toupper(letter)), ']'};
    }
    return pattern;
}

// Matched without regard to case, as the page matches them.
GtkFileFilter* filter_of(const char* name, std::span<const std::string_view> extensions) {
    // The reference is floating: the chooser takes it over when the filter is added, so nobody
    // frees it here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name);
    for (const std::string_view extension : extensions) {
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
    // The folder can be unset, which gives null, or set but deleted. GLib owns the string, so it
    // is copied on return and not freed.
    if (pictures != nullptr && g_file_test(pictures, G_FILE_TEST_IS_DIR)) {
        return pictures;
    }
    return g_get_home_dir();
}

// Beside the image, unless it is a pasted one, which lives in the process's private folder: no
// place to save beside. Then, and where the image's folder is gone, Pictures.
std::string folder_to_save_beside(const std::string& image) {
    const CharPtr image_folder(g_path_get_dirname(image.c_str()));
    const bool beside_image =
        !in_private_directory(image) && g_file_test(image_folder.get(), G_FILE_TEST_IS_DIR);
    // Both branches become a std::string, copied before image_folder is freed.
    return beside_image ? image_folder.get() : pictures_folder();
}

// The caller owns the dialog: a native chooser is no widget, so no container holds it, and the
// response handlers below drop the reference.
GtkFileChooserNative* chooser(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                              const char* accept) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Limits the choice to files with a local path, which the response handlers ask for.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    return dialog;
}

// Runs the dialog and calls back with the chosen path once it closes; the dialog and the
// callback live until then.
void run_chooser(GtkFileChooserNative* dialog, std::function<void(std::string)> chosen) {
    using Callback = std::function<void(std::string)>;
    // The plus turns the lambda, which captures nothing, into the plain function pointer a signal
    // needs.
    const auto respond = +[](GtkNativeDialog* self, gint response, gpointer data) {
        // Takes over the callback allocated below, so it is freed on cancel as well; this relies
        // on one response per dialog.
        const std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
        CharPtr path(response == GTK_RESPONSE_ACCEPT
                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self))
                         : nullptr);
        // The path is read before this, as the chooser may go with its last reference, and the
        // callback runs after it, free to open another dialog.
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
        // The names belong to the list, so they are copied before it is freed; after a cancel the
        // list is null and both steps do nothing.
        for (GSList* name = names; name != nullptr; name = name->next) {
            paths.emplace_back(static_cast<const char*>(name->data));
        }
        g_slist_free_full(names, g_free);
        g_object_unref(self);
        // The callback can count on at least one path.
        if (!paths.empty()) {
            (*callback)(std::move(paths));
        }
    };
    g_signal_connect(dialog, "response", G_CALLBACK(respond), new Callback(std::move(chosen)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_failure(GtkWindow* parent, const std::string& path, const std::string& cause) {
    // GTK shows only UTF-8, while a file name can hold other bytes, so the display form is shown.
    const CharPtr name(g_filename_display_name(path.c_str()));
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "The drawing could not be saved");
    // Name and cause go in as arguments, so a percent sign in them is not read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s: %s", name.get(),
                                             cause.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Save Failed");
    // The handler gets the dialog as its first argument and GTK's destroy function needs no more;
    // closing the window counts as a response too.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// Long lists are cut, so that the dialog fits on the screen.
constexpr std::size_t lines_listed = 10;

// One line each, the last ones counted rather than listed.
std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < lines_listed; ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    // Twelve lines give the first ten and "and 2 more"; exactly ten give no count.
    if (lines.size() > lines_listed) {
        text += "\nand " + std::to_string(lines.size() - lines_listed) + " more";
    }
    return text;
}

// For showing only: the result can differ from the bytes on disk and may not name the file.
std::string display_name(const std::string& path) {
    const CharPtr name(g_filename_display_name(path.c_str()));
    return name.get();
}

std::string display_basename(const std::string& path) {
    const CharPtr name(g_filename_display_basename(path.c_str()));
    return name.get();
}

// The chooser takes and gives a file's name as text. A suggested name that is not UTF-8 is
// shown as the desktop shows it; chosen as shown, it is the suggested name, byte for byte.
std::string as_suggested(std::string chosen, const std::string& suggested) {
    const CharPtr chosen_name(g_path_get_basename(chosen.c_str()));
    // Keeps the choice where the suggested name was shown as it is, or where the user typed
    // another name.
    if (display_name(suggested) == suggested || chosen_name.get() != display_name(suggested)) {
        return chosen;
    }
    const CharPtr folder(g_path_get_dirname(chosen.c_str()));
    // The folder the user chose, joined to the suggested name's own bytes instead of their shown
    // form.
    const CharPtr path(g_build_filename(folder.get(), suggested.c_str(), nullptr));
    return path.get();
}

// 1 gives "1 drawing"; 0 and 3 give "0 drawings" and "3 drawings".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A message dialog, modal to the window, gone with it; the callback hears its response once.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons,
                          const char* title, const std::string& primary,
                          const std::string& secondary) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
        "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    return dialog;
}

void show_failures(GtkWindow* parent, const std::vector<NotWritten>& not_written) {
    std::vector<std::string> lines;
    for (const NotWritten& file : not_written) {
        // A cause can name a file.
        lines.push_back(display_basename(file.path) + ": " + displayed_path(file.cause));
    }
    GtkWidget* dialog = message_dialog(
        parent, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Save Failed",
        counted(not_written.size(), "drawing", "drawings") + " could not be saved", listed(lines));
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void save_and_tell(GtkWindow* parent, const SaveAllPlan& plan, const TellSaved& tell) {
    const SaveAllOutcome outcome = save_all(plan);
    // A batch can be written in part, so one run can give both a notice and a failure dialog.
    if (const auto news = saved(outcome.written)) {
        tell(*news);
    }
    if (!outcome.not_written.empty()) {
        show_failures(parent, outcome.not_written);
    }
}

// Once for the whole batch; Cancel, Escape or closing the question writes nothing.
void ask_to_replace(GtkWindow* parent, const std::string& folder,
                    const std::vector<std::string>& in_the_way, std::function<void()> replace) {
    std::vector<std::string> names;
    for (const std::string& path : in_the_way) {
        names.push_back(display_basename(path));
    }
    const bool one = in_the_way.size() == 1;
    GtkWidget* dialog = message_dialog(
        parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Replace Existing Drawings",
        "Replace " + counted(in_the_way.size(), "existing drawing", "existing drawings") + "?",
        std::string(one ? "This file already exists" : "These files already exist") + " in “" +
            display_name(folder) + "”; replacing " + (one ? "it" : "them") + " overwrites what " +
            (one ? "it holds" : "they hold") + ":\n\n" + listed(names));
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Set once the buttons exist, so that Enter cancels and keeps the files.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    using Callback = std::function<void()>;
    const auto respond = +[](GtkDialog* self, gint response, gpointer data) {
        // Hidden first, because the saving runs inside this handler and can open a failure dialog
        // of its own.
        gtk_widget_hide(GTK_WIDGET(self));
        if (response == GTK_RESPONSE_ACCEPT) {
            (*static_cast<Callback*>(data))();
        }
        // Last, because destroying the dialog drops the handler and with it the callback that
        // `data` points to.
        gtk_widget_destroy(GTK_WIDGET(self));
    };
    // The callback is freed with the signal connection, not by the handler, so it also goes when
    // the window takes the dialog down unanswered.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(respond), new Callback(std::move(replace)),
        [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

std::vector<Tracing> tracings_of(std::vector<Drawing> drawings) {
    std::vector<Tracing> tracings;
    tracings.reserve(drawings.size());
    for (Drawing& drawing : drawings) {
        tracings.push_back({std::move(drawing.source), std::move(drawing.svg)});
    }
    return tracings;
}

}  // namespace

void choose_images(GtkWindow* parent, std::function<void(std::vector<std::string>)> chosen) {
    GtkFileChooserNative* dialog =
        chooser(parent, "Open Image", GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(files, TRUE);
    // Every format the conversion reads, which is what the page takes.
    gtk_file_chooser_add_filter(files, filter_of(page_images_filter.data(), readable_extensions()));
    gtk_file_chooser_add_filter(files, all_files());
    gtk_file_chooser_set_current_folder(files, pictures_folder().c_str());
    run_chooser_for_files(dialog, std::move(chosen));
}

void save_drawing(GtkWindow* parent, Drawing drawing, TellSaved tell) {
    GtkFileChooserNative* dialog =
        chooser(parent, "Save SVG", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    GtkFileChooser* files = GTK_FILE_CHOOSER(dialog);
    // The chooser itself asks about an existing file, so the callback below writes without a check
    // of its own.
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    constexpr std::string_view svg_extension[] = {"svg"};
    gtk_file_chooser_add_filter(files, filter_of("SVG images", svg_extension));
    gtk_file_chooser_add_filter(files, all_files());
    gtk_file_chooser_set_current_folder(files, folder_to_save_beside(drawing.source).c_str());
    const std::string suggested = svg_file_name_for(drawing.source);
    // The entry takes UTF-8 only; as_suggested turns the shown name back afterwards.
    gtk_file_chooser_set_current_name(files, display_name(suggested).c_str());
    // Held by value, as save_drawing returns before the user answers.
    run_chooser(dialog, [parent, suggested, svg = std::move(drawing.svg),
                         tell = std::move(tell)](std::string chosen) {
        const std::string path = as_suggested(std::move(chosen), suggested);
        const Status written = replace_svg_file(path, *svg);
        if (!written) {
            show_failure(parent, path, written.error());
            return;
        }
        // Relies on `saved` giving a notice for one written path.
        tell(*saved(std::span(&path, 1)));
    });
}

void save_all_drawings(GtkWindow* parent, std::vector<Drawing> drawings, TellSaved tell) {
    // The chooser's start folder comes from the first drawing, so there has to be one.
    if (drawings.empty()) {
        return;
    }
    GtkFileChooserNative* dialog =
        chooser(parent, "Save All", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Save");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        folder_to_save_beside(drawings.front().source).c_str());
    // Empties `drawings`, so the start folder had to be read from it before.
    run_chooser(dialog, [parent, tracings = tracings_of(std::move(drawings)),
                         tell = std::move(tell)](std::string folder) {
        // Shared, because the question's callback needs the plan after this one has returned.
        auto plan = std::make_shared<const SaveAllPlan>(plan_save_all(tracings, folder));
        const std::vector<std::string> in_the_way = files_in_the_way(*plan);
        if (in_the_way.empty()) {
            save_and_tell(parent, *plan, tell);
            return;
        }
        // A yes runs the very plan that was checked; any other answer drops it unwritten.
        ask_to_replace(parent, folder, in_the_way,
                       [parent, plan, tell] { save_and_tell(parent, *plan, tell); });
    });
}

}  // namespace lumiplot::shell::gtk
