/*
 * Builds the window's menu bar and turns menu items and shortcuts into calls on the MenuOwner, the
 * GTK window or the web view. One MenuTarget, made in build_menu_bar and tied to the window's
 * lifetime, is the user data of the action callbacks and of the copy keys. Keys take two ways:
 * those bound through the application activate a named action and obey its enabled state, while
 * closing and copying are bound on the window's own accelerator group and call their functions
 * directly. follow_page_state sets which actions are enabled and has an effect only once the
 * action group is on the window.
 */
#include "shell/gtk/menu.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_script.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/paste.hpp"

namespace lumiplot::shell::gtk {

namespace {

// Plain pointers, none of them owned. The struct is deleted when the window lets go of its data,
// so work that may finish later captures the owner pointer, which outlives the window, and not the
// target.
struct MenuTarget {
    MenuOwner* owner;
    GtkWindow* window;
    WebKitWebView* view;
    const LaunchConfig* config;
};

// The prefix of the action names in the menus and shortcuts: the entry "open" is reached as
// "menu.open". Changing it means changing those strings too.
constexpr const char* action_group_name = "menu";

// The cast is unchecked: a callback that uses this must have been registered with a MenuTarget as
// its user data.
MenuTarget& target_of(gpointer data) {
    return *static_cast<MenuTarget*>(data);
}

void show_about(GSimpleAction*, GVariant*, gpointer data) {
    const MenuTarget& target = target_of(data);
    const PackageDetails& package = target.config->package;
    const std::string version = package.version.to_string();
    // GTK reads the authors up to a null pointer. Just the first author is listed; with none, the
    // array starts with the null and the list is empty.
    const char* authors[] = {package.authors.empty() ? nullptr : package.authors[0].c_str(),
                             nullptr};
    // The arguments are property name and value pairs, closed by a null. The version is held in a
    // local string because the dialog call takes a bare pointer into it.
    gtk_show_about_dialog(target.window, "program-name", package.display_name.c_str(), "version",
                          version.c_str(), "comments", package.description.c_str(), "authors",
                          authors, "logo-icon-name", target.config->packaging.identifier.c_str(),
                          nullptr);
}

void close_window(GSimpleAction*, GVariant*, gpointer data) {
    // Asks for the close as the title bar's button does, so handlers of the window's delete event
    // still run.
    gtk_window_close(target_of(data).window);
}

void minimize(GSimpleAction*, GVariant*, gpointer data) {
    gtk_window_iconify(target_of(data).window);
}

// The window's own zoom, between maximized and normal size; the scale of the drawing is the matter
// of zoom_drawing.
void zoom(GSimpleAction*, GVariant*, gpointer data) {
    GtkWindow* window = target_of(data).window;
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
}

void toggle_full_screen(GSimpleAction*, GVariant*, gpointer data) {
    GtkWindow* window = target_of(data).window;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // The state is read from GDK each time instead of being kept in a flag, so it also holds after
    // the window manager has changed it. A window not yet realized has no GDK window and counts as
    // not full screen.
    const bool full =
        surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
}

// A shortcut, or the menu walked with the keys.
bool asked_from_keyboard() {
    // GTK hands out a copy of the event, or null outside event handling. The copy has to be freed
    // here, after its type has been read.
    GdkEvent* event = gtk_get_current_event();
    const bool keyboard =
        event != nullptr && (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE);
    if (event != nullptr) {
        gdk_event_free(event);
    }
    return keyboard;
}

// An action entry takes a plain function pointer with no room for an argument, so the word for the
// page is a template argument and each word gives a function of its own.
template <const char* to>
void zoom_drawing(GSimpleAction*, GVariant*, gpointer data) {
    target_of(data).owner->zoom_drawing(to);
}

// Named arrays, because a string literal can't be a template argument.
constexpr char zoom_in[] = "in";
constexpr char zoom_out[] = "out";
constexpr char zoom_to_fit[] = "fit";
constexpr char zoom_to_actual_size[] = "actual";

void open_image(GSimpleAction*, GVariant*, gpointer data) {
    MenuTarget& target = target_of(data);
    // Whether the keyboard was used is settled here, while the activating event is still the
    // current one; by the time files have been chosen, another event would be.
    choose_images(target.window, [owner = target.owner, keyboard = asked_from_keyboard()](
                                     std::vector<std::string> paths) {
        owner->open_files(std::move(paths), keyboard);
    });
}

// What was saved is told in the window's notice, while the window is open; the owner outlives
// the window.
TellSaved telling(MenuOwner* owner) {
    return [owner](const Notice& notice) {
        if (!owner->closed()) {
            owner->tell(notice);
        }
    };
}

void save_as(GSimpleAction*, GVariant*, gpointer data) {
    MenuTarget& target = target_of(data);
    // With no drawing shown the optional is empty and nothing happens, whatever the item's enabled
    // state.
    if (auto drawing = target.owner->shown_drawing()) {
        save_drawing(target.window, std::move(*drawing), telling(target.owner));
    }
}

void save_all(GSimpleAction*, GVariant*, gpointer data) {
    MenuTarget& target = target_of(data);
    save_all_drawings(target.window, target.owner->batch_drawings(), telling(target.owner));
}

void start_anew(GSimpleAction*, GVariant*, gpointer data) {
    target_of(data).owner->start_anew();
}

void cancel_tracing(GSimpleAction*, GVariant*, gpointer data) {
    target_of(data).owner->cancel_tracing();
}

// A paste while a conversion runs changes nothing, as a drop then does; the pasted image's
// file, which that conversion may be reading, is left alone too.
void paste(GSimpleAction*, GVariant*, gpointer data) {
    MenuOwner* owner = target_of(data).owner;
    // Reads the owner's state anew at each call. It is tested here, before the clipboard is
    // touched, and also handed to paste_image, so the answer needn't be the one from the moment of
    // the key press.
    const auto free = [owner] { return !owner->closed() && !owner->busy(); };
    if (!free()) {
        return;
    }
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(target_of(data).window), GDK_SELECTION_CLIPBOARD);
    paste_image(
        clipboard, free,
        [owner, keyboard = asked_from_keyboard()](std::vector<std::string> paths) {
            owner->open_files(std::move(paths), keyboard);
        },
        [owner](const Notice& why) { owner->tell(why); });
}

// Copy, from the menu or the keyboard, first offers the page its copy shortcut (with a result
// shown, the page copies the SVG); otherwise the web view copies the selected text. With no text
// selected the web view's own copy would leave the clipboard without any text, so then nothing
// happens.
constexpr std::string_view copy_shortcut_in_page = R"(
const target = document.activeElement ?? document.documentElement;
const press = new KeyboardEvent("keydown", {
    key: "c", code: "KeyC", ctrlKey: true, bubbles: true, cancelable: true, composed: true });
if (!target.dispatchEvent(press)) {
    return "handled by the page";
}
return String(document.getSelection() ?? "") === "" ? "nothing selected" : "text selected";)";

// Second half of the copy, run once the page has answered. A script that failed gives a null
// outcome and nothing is copied; of the script's three answers, "text selected" alone leads to the
// editing command, so the two strings must stay the same.
void copy_selected_text(GObject* view, GAsyncResult* result, gpointer) {
    ObjectPtr<JSCValue> outcome(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, nullptr));
    if (outcome && jsc_value_is_string(outcome.get())) {
        const CharPtr text(jsc_value_to_string(outcome.get()));
        if (std::string_view(text.get()) == "text selected") {
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view),
                                                    WEBKIT_EDITING_COMMAND_COPY);
        }
    }
}

// Returns at once; the script runs asynchronously in the bridge's script world and its answer goes
// to copy_selected_text. The text is passed with its length, so it needs no terminator.
void copy_into_clipboard(WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, copy_shortcut_in_page.data(), static_cast<gssize>(copy_shortcut_in_page.size()),
        nullptr, bridge_world_name, nullptr, nullptr, copy_selected_text, nullptr);
}

// Where the keyboard's focus is on one of the window's own selectable lines (the notice's), its
// selection, as the line's own key would copy it: the window's shortcut comes first.
void copy_from_focus(const MenuTarget& target) {
    GtkWidget* focus = gtk_window_get_focus(target.window);
    if (focus != nullptr && GTK_IS_LABEL(focus) && gtk_label_get_selectable(GTK_LABEL(focus))) {
        // The signal runs the label's own copy handling. The page is then not asked at all, even
        // if it has a selection or a result of its own.
        g_signal_emit_by_name(focus, "copy-clipboard");
        return;
    }
    copy_into_clipboard(target.view);
}

void copy(GSimpleAction*, GVariant*, gpointer data) {
    copy_from_focus(target_of(data));
}

// The tracing options live in the page, beside the drawing; the menu asks the page to change one.
template <const char* choice>
void choose_trace_option(GSimpleAction*, GVariant*, gpointer data) {
    target_of(data).owner->choose_trace_option(choice);
}

// The words passed to the owner, apart from the action names: the action "reset-options" sends
// "reset", while for the other three both are alike.
constexpr char black_and_white_choice[] = "black-and-white";
constexpr char colour_choice[] = "colour";
constexpr char invert_choice[] = "invert";
constexpr char reset_choice[] = "reset";
// Names as they stand in the actions table. enable passes over a name it can't find, so a misspelt
// one would just never change state.
constexpr const char* trace_option_actions[] = {"black-and-white", "colour", "invert",
                                                "reset-options"};

// Each entry gives a name and its activate function; the nulls mean no parameter, no state and no
// state change, so the items show as plain ones without check marks. A new item needs an entry
// here, a place in build_menu_bar and, if it depends on the page, a line in follow_page_state.
const GActionEntry actions[] = {
    {"about", show_about, nullptr, nullptr, nullptr, {}},
    {"new", start_anew, nullptr, nullptr, nullptr, {}},
    {"open", open_image, nullptr, nullptr, nullptr, {}},
    {"save-as", save_as, nullptr, nullptr, nullptr, {}},
    {"save-all", save_all, nullptr, nullptr, nullptr, {}},
    {"cancel-tracing", cancel_tracing, nullptr, nullptr, nullptr, {}},
    {"close", close_window, nullptr, nullptr, nullptr, {}},
    {"copy", copy, nullptr, nullptr, nullptr, {}},
    {"paste", paste, nullptr, nullptr, nullptr, {}},
    {"zoom-in", zoom_drawing<zoom_in>, nullptr, nullptr, nullptr, {}},
    {"zoom-out", zoom_drawing<zoom_out>, nullptr, nullptr, nullptr, {}},
    {"zoom-fit", zoom_drawing<zoom_to_fit>, nullptr, nullptr, nullptr, {}},
    {"zoom-actual-size", zoom_drawing<zoom_to_actual_size>, nullptr, nullptr, nullptr, {}},
    {"black-and-white", choose_trace_option<black_and_white_choice>, nullptr, nullptr, nullptr, {}},
    {"colour", choose_trace_option<colour_choice>, nullptr, nullptr, nullptr, {}},
    {"invert", choose_trace_option<invert_choice>, nullptr, nullptr, nullptr, {}},
    {"reset-options", choose_trace_option<reset_choice>, nullptr, nullptr, nullptr, {}},
    {"full-screen", toggle_full_screen, nullptr, nullptr, nullptr, {}},
    {"minimize", minimize, nullptr, nullptr, nullptr, {}},
    {"zoom", zoom, nullptr, nullptr, nullptr, {}},
};

// accel is given for keys that add_shortcuts connects, as GTK can't find those by action name. For
// the others GTK shows the first key set for the action on the application.
struct Item {
    std::string label;
    const char* action;  // nullptr: a section break
    const char* accel = nullptr;
};

// Gathers items into a section until a break, then starts the next. The File list, with breaks
// after its fourth and fifth items, becomes sections of four, one and one. The caller owns the
// returned menu.
GMenu* submenu(std::initializer_list<Item> items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const Item& item : items) {
        if (item.action == nullptr) {
            // The menu takes its own reference to the section, so ours is dropped before the
            // variable is reused.
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
        }
        GMenuItem* entry = g_menu_item_new(item.label.c_str(), item.action);
        if (item.accel != nullptr) {
            g_menu_item_set_attribute(entry, "accel", "s", item.accel);
        }
        g_menu_append_item(section, entry);
        g_object_unref(entry);
    }
    // No break follows the last items, so their section is still to be added.
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return menu;
}

// Takes over the caller's reference to the menu, which lets the result of submenu be passed
// straight in.
void append_submenu(GMenu* bar, const std::string& title, GMenu* menu) {
    g_menu_append_submenu(bar, title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
}

// Shortcuts of the application's own actions: they act only while their item is enabled, and
// otherwise the key goes on to the page.
void add_action_shortcuts(GtkApplication* application) {
    // The first key of a list is the one shown beside the item, so Save As shows Ctrl+Shift+S
    // though Ctrl+S works too. Escape reaches the page whenever there is nothing to cancel. Zoom
    // In also takes the equals key, which on a US keyboard is plus without Shift.
    const struct {
        const char* action;
        std::initializer_list<const char*> keys;
    } shortcuts[] = {
        {"menu.new", {"<Primary>n"}},
        {"menu.open", {"<Primary>o"}},
        {"menu.save-as", {"<Primary><Shift>s", "<Primary>s"}},
        {"menu.save-all", {"<Primary><Shift><Alt>s"}},
        {"menu.paste", {"<Primary>v", "<Shift>Insert"}},
        {"menu.cancel-tracing", {"Escape"}},
        {"menu.zoom-in", {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}},
        {"menu.zoom-out", {"<Primary>minus", "<Primary>KP_Subtract"}},
        {"menu.zoom-fit", {"<Primary>0", "<Primary>KP_0"}},
        {"menu.zoom-actual-size", {"<Primary>1", "<Primary>KP_1"}},
        {"menu.black-and-white", {"<Primary>b"}},
        {"menu.colour", {"<Primary>l"}},
        {"menu.invert", {"<Primary>i"}},
        {"menu.reset-options", {"<Primary><Shift>r"}},
    };
    for (const auto& [action, keys] : shortcuts) {
        // GTK wants a list ended by a null pointer, so the keys are copied to where one can be
        // added.
        std::vector<const char*> list(keys);
        list.push_back(nullptr);
        gtk_application_set_accels_for_action(application, action, list.data());
    }
}

// Closing and quitting, which the web page has no use for, and copying, which takes the same way
// as the menu's Copy.
void add_shortcuts(GtkWindow* window, MenuTarget* target) {
    // These keys belong to the window and work without a GtkApplication, unlike those of
    // add_action_shortcuts.
    GtkAccelGroup* shortcuts = gtk_accel_group_new();
    // The GObject passed in is the window the group is attached to, so no user data is needed. The
    // plus turns the lambda into the plain function pointer that G_CALLBACK can cast; returning
    // TRUE marks the key as handled.
    const auto close = +[](GtkAccelGroup*, GObject* owner, guint, GdkModifierType) -> gboolean {
        gtk_window_close(GTK_WINDOW(owner));
        return TRUE;
    };
    gtk_accel_group_connect(shortcuts, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new(G_CALLBACK(close), nullptr, nullptr));
    gtk_accel_group_connect(shortcuts, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                            g_cclosure_new(G_CALLBACK(close), nullptr, nullptr));
    // Calls copy_from_focus directly and not the "copy" action, so the keys work even while the
    // menu item is disabled. The page then decides whether there is anything to copy.
    const auto copy_shortcut =
        +[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
        copy_from_focus(target_of(data));
        return TRUE;
    };
    // The web view's own copy keys.
    for (const guint key : {GDK_KEY_c, GDK_KEY_Insert}) {
        gtk_accel_group_connect(shortcuts, key, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(copy_shortcut), target, nullptr));
    }
    gtk_window_add_accel_group(window, shortcuts);
    // The window holds its own reference, which keeps the group alive.
    g_object_unref(shortcuts);
}

// An unknown name is passed over silently. The cast needs simple actions, which all entries of the
// actions table become.
void enable(GActionMap* actions, const char* name, bool enabled) {
    GAction* action = g_action_map_lookup_action(actions, name);
    if (action != nullptr) {
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
    }
}

}  // namespace

// Call again whenever one of these facts changes; nothing here watches for it. Open, Paste, the
// closing items and the window items aren't touched and stay enabled, which is why paste checks
// for itself whether the owner is busy.
void follow_page_state(GtkWindow* window, PageState state, bool cancellable, bool saveable,
                       bool drawings_to_save, bool copyable, bool notice_shown) {
    // Null until build_menu_bar has put the group on the window; a call before then does nothing.
    GActionGroup* group = gtk_widget_get_action_group(GTK_WIDGET(window), action_group_name);
    if (group == nullptr) {
        return;
    }
    enable(G_ACTION_MAP(group), "save-as", saveable);
    // While a conversion runs, New gives it up; it clears a notice too.
    enable(G_ACTION_MAP(group), "new", state != PageState::empty || notice_shown);
    enable(G_ACTION_MAP(group), "cancel-tracing", cancellable);
    enable(G_ACTION_MAP(group), "save-all", drawings_to_save);
    enable(G_ACTION_MAP(group), "copy", copyable);
    // Zooming needs a drawing on show, the same condition as Save As.
    for (const char* zoom : {"zoom-in", "zoom-out", "zoom-fit", "zoom-actual-size"}) {
        enable(G_ACTION_MAP(group), zoom, saveable);
    }
    // The options sit beside a drawing.
    for (const char* action : trace_option_actions) {
        // For example, an empty page with a notice has New enabled but these four disabled; a page
        // in the result or list state has them enabled, even if no drawing can be saved yet.
        enable(G_ACTION_MAP(group), action, state == PageState::result || state == PageState::list);
    }
}

// Call once per window: setting the target a second time would delete the one that the first
// call's key closures still point to. The owner, view and config must last as long as the window
// can call on them.
GtkWidget* build_menu_bar(MenuOwner& owner, GtkWindow* window, WebKitWebView* view,
                          const LaunchConfig& config) {
    auto* target = new MenuTarget{&owner, window, view, &config};
    // Ties the target to the window, which deletes it when its own data is released.
    g_object_set_data_full(G_OBJECT(window), "lumiplot-menu-target", target,
                           [](gpointer data) { delete static_cast<MenuTarget*>(data); });
    GSimpleActionGroup* group = g_simple_action_group_new();
    g_action_map_add_action_entries(G_ACTION_MAP(group), actions, G_N_ELEMENTS(actions), target);
    // The window keeps a reference to the group, and widgets inside it find the "menu." actions by
    // looking up through their parents. The returned bar therefore has to be placed within this
    // window.
    gtk_widget_insert_action_group(GTK_WIDGET(window), action_group_name, G_ACTION_GROUP(group));
    g_object_unref(group);
    add_shortcuts(window, target);
    // A window without an application still gets its menu and the keys of add_shortcuts.
    if (GtkApplication* application = gtk_window_get_application(window)) {
        add_action_shortcuts(application);
    }
    // Sets the first enabled states, as the actions all start out enabled. It has to come after
    // the group is inserted, or it would find none and return. No notice counts as shown at this
    // point.
    follow_page_state(window, owner.page_state(), owner.busy(), owner.shows_drawing(),
                      owner.holds_listed_drawings(), owner.copyable(), false);

    const std::string& name = config.package.display_name;
    GMenu* bar = g_menu_new();
    append_submenu(bar, name,
                   submenu({{"About " + name, "menu.about"},
                            {"", nullptr},
                            {"Quit " + name, "menu.close", "<Primary>q"}}));
    append_submenu(bar, "File",
                   submenu({{"New", "menu.new"},
                            {"Open…", "menu.open"},
                            {"Save As…", "menu.save-as"},
                            {"Save All…", "menu.save-all"},
                            {"", nullptr},
                            {"Cancel Tracing", "menu.cancel-tracing"},
                            {"", nullptr},
                            {"Close Window", "menu.close", "<Primary>w"}}));
    append_submenu(bar, "Edit",
                   submenu({{"Copy", "menu.copy", "<Primary>c"}, {"Paste", "menu.paste"}}));
    append_submenu(bar, "View",
                   submenu({{"Zoom In", "menu.zoom-in"},
                            {"Zoom Out", "menu.zoom-out"},
                            {"Fit", "menu.zoom-fit"},
                            {"Actual Size", "menu.zoom-actual-size"},
                            {"", nullptr},
                            {"Black and White", "menu.black-and-white"},
                            {"Colour", "menu.colour"},
                            {"Invert", "menu.invert"},
                            {"Reset Options", "menu.reset-options"},
                            {"", nullptr},
                            {"Toggle Full Screen", "menu.full-screen"}}));
    append_submenu(bar, "Window", submenu({{"Minimize", "menu.minimize"}, {"Zoom", "menu.zoom"}}));
    GtkWidget* menu_bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(bar));
    // The menu bar keeps what it needs of the model, so the builder's reference can go.
    g_object_unref(bar);
    return menu_bar;
}

}  // namespace lumiplot::shell::gtk
