#include "shell/gtk/notice_bar.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/gtk/gobject.hpp"

namespace lumiplot::shell::gtk {

namespace {

GtkWidget* text_line(bool bold) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // So that a cause can be copied to search for it or to report it. A selectable label is a
    // Tab stop, and shows itself selected whole when the keyboard brings the focus to it.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    if (bold) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

// Names and causes may hold bytes of another encoding; a label takes UTF-8 only.
void set_text(GtkWidget* label, const std::string& text) {
    const CharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    gtk_label_set_text(GTK_LABEL(label), valid.get());
    gtk_widget_set_visible(label, !text.empty());
}

// GTK draws the bar's close button as an icon alone; a screen reader needs its name.
void name_close_button(GtkWidget* widget, gpointer) {
    if (GTK_IS_BUTTON(widget) &&
        gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close")) {
        atk_object_set_name(gtk_widget_get_accessible(widget), "Close");
        gtk_widget_set_tooltip_text(widget, "Close");
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), name_close_button, nullptr);
    }
}

struct FocusRequest {
    ObjectPtr<GtkWidget> page;
    const char* edge;
    bool ring;
};

gboolean ask_page_to_focus(gpointer data) {
    const auto& request = *static_cast<FocusRequest*>(data);
    // The window went meanwhile, and its page with it.
    if (gtk_widget_get_parent(request.page.get()) == nullptr) {
        return G_SOURCE_REMOVE;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "selector",
                          g_variant_new_string(shown_controls_selector));
    g_variant_builder_add(&arguments, "{sv}", "edge", g_variant_new_string(request.edge));
    g_variant_builder_add(&arguments, "{sv}", "ring",
                          g_variant_new_string(request.ring ? "shown" : "hidden"));
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(request.page.get()), focus_control_function.data(),
        static_cast<gssize>(focus_control_function.size()), g_variant_builder_end(&arguments),
        bridge_world_name, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// The page's focus on one of the controls it shows (see focus_control_function for `edge`): the
// web view itself shows nothing as focused, and a screen reader finds only an unnamed filler
// there. GTK tells assistive technology of the view's focus when idle; the page's control is
// focused after that, so that it is what a screen reader last hears.
void focus_page_control(GtkWidget* page, const char* edge, bool ring) {
    gtk_widget_grab_focus(page);
    g_idle_add_full(
        G_PRIORITY_LOW, ask_page_to_focus,
        new FocusRequest{ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(page))), edge, ring},
        [](gpointer data) { delete static_cast<FocusRequest*>(data); });
}

// A click shows no focus ring in the page, as a click in it shows none.
bool by_pointer() {
    GdkEvent* event = gtk_get_current_event();
    if (event == nullptr) {
        return false;
    }
    const GdkEventType type = gdk_event_get_event_type(event);
    gdk_event_free(event);
    return type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_END;
}

bool holds_focus(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GtkWidget* focus =
        GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    return focus != nullptr && gtk_widget_is_ancestor(focus, widget);
}

// The bar's own answer besides its close button's.
constexpr gint open_folder_response = 1;

GtkMessageType message_type(NoticeTone tone) {
    return tone == NoticeTone::calm ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR;
}

// The folder's own name, as the notice's title names files.
std::string display_basename(const std::string& path) {
    const CharPtr name(g_filename_display_basename(path.c_str()));
    return name.get();
}

}  // namespace

NoticeBar::NoticeBar(GtkWidget* page, std::function<void()> changed)
    : page_(GTK_WIDGET(g_object_ref(page))),
      bar_(GTK_WIDGET(g_object_ref_sink(gtk_info_bar_new()))),
      title_(text_line(true)),
      cause_(text_line(false)),
      changed_(std::move(changed)),
      open_folder_(nullptr) {
    GtkInfoBar* bar = GTK_INFO_BAR(bar_);
    open_folder_ = gtk_info_bar_add_button(bar, "_Open Folder", open_folder_response);
    gtk_widget_set_no_show_all(open_folder_, TRUE);
    gtk_info_bar_set_message_type(bar, GTK_MESSAGE_ERROR);
    gtk_info_bar_set_show_close_button(bar, TRUE);
    // After the message type, which makes the bar an info bar again.
    atk_object_set_role(gtk_widget_get_accessible(bar_), ATK_ROLE_NOTIFICATION);
    name_close_button(bar_, nullptr);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(lines), title_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), cause_, FALSE, FALSE, 0);
    gtk_widget_show(lines);
    gtk_box_pack_start(GTK_BOX(gtk_info_bar_get_content_area(bar)), lines, TRUE, TRUE, 0);
    gtk_widget_set_no_show_all(bar_, TRUE);
    g_signal_connect(bar_, "response", G_CALLBACK(on_response), this);
    g_signal_connect(page_, "focus", G_CALLBACK(on_page_focus), nullptr);
    g_signal_connect(page_, "key-press-event", G_CALLBACK(on_page_key), this);
    for (GtkWidget* line : {title_, cause_}) {
        g_signal_connect(line, "notify::selection-bound", G_CALLBACK(on_selection), this);
        g_signal_connect(line, "notify::cursor-position", G_CALLBACK(on_selection), this);
    }
}

NoticeBar::~NoticeBar() {
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_signal_handlers_disconnect_by_data(title_, this);
    g_signal_handlers_disconnect_by_data(cause_, this);
    g_signal_handlers_disconnect_by_func(page_, reinterpret_cast<gpointer>(on_page_focus), nullptr);
    g_signal_handlers_disconnect_by_data(page_, this);
    g_object_unref(bar_);
    g_object_unref(page_);
}

// Tab from the notice's last stop, or Shift+Tab from its first: on to the page's first or last
// control. GTK would focus the web view itself, an invisible stop before the page's own.
gboolean NoticeBar::on_page_focus(GtkWidget* page, GtkDirectionType direction, gpointer) {
    if (gtk_widget_has_focus(page) ||
        (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)) {
        return FALSE;
    }
    focus_page_control(page, direction == GTK_DIR_TAB_FORWARD ? "first" : "last", true);
    return TRUE;
}

void NoticeBar::on_selection(GObject*, GParamSpec*, gpointer self) {
    if (const auto& told = static_cast<NoticeBar*>(self)->changed_) {
        told();
    }
}

// Escape in the page, which has no use for it, closes the notice; while a conversion runs the
// window's Cancel Tracing takes the key first.
gboolean NoticeBar::on_page_key(GtkWidget*, GdkEventKey* key, gpointer self) {
    auto& notice = *static_cast<NoticeBar*>(self);
    const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
    if (key->keyval != GDK_KEY_Escape || modifiers != 0 || !notice.shown()) {
        return FALSE;
    }
    notice.withdraw();
    return TRUE;
}

bool NoticeBar::shown() const {
    return gtk_widget_get_visible(bar_);
}

bool NoticeBar::holds_selection() const {
    if (!shown()) {
        return false;
    }
    int start = 0;
    int end = 0;
    return gtk_label_get_selection_bounds(GTK_LABEL(title_), &start, &end) ||
           gtk_label_get_selection_bounds(GTK_LABEL(cause_), &start, &end);
}

// Its close button, or Escape in it; or the folder's button.
void NoticeBar::on_response(GtkInfoBar*, gint response, gpointer self) {
    auto& bar = *static_cast<NoticeBar*>(self);
    if (response == open_folder_response) {
        bar.open_folder();
        return;
    }
    bar.withdraw();
}

// With the desktop's handler of folders, its file manager; the notice has then done its work. A
// desktop that has none says why, in the notice's place.
void NoticeBar::open_folder() {
    const std::string folder = folder_;
    ObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
    const CharPtr uri(g_file_get_uri(file.get()));
    ObjectPtr<GdkAppLaunchContext> context(
        gdk_display_get_app_launch_context(gtk_widget_get_display(bar_)));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), G_APP_LAUNCH_CONTEXT(context.get()),
                                           &error)) {
        const ErrorPtr owned(error);
        show({"\u201C" + display_basename(folder) + "\u201D could not be opened",
              error != nullptr ? error->message : "",
              NoticeTone::alert,
              {}});
        return;
    }
    withdraw();
}

void NoticeBar::show(const Notice& notice) {
    // Hidden first, so that a notice replacing another is announced too.
    withdraw();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), message_type(notice.tone));
    // After the message type, which makes the bar an info bar again.
    atk_object_set_role(gtk_widget_get_accessible(bar_), ATK_ROLE_NOTIFICATION);
    set_text(title_, notice.title);
    set_text(cause_, notice.cause);
    folder_ = notice.folder;
    gtk_widget_set_visible(open_folder_, !folder_.empty());
    gtk_widget_show(bar_);
    on_selection(nullptr, nullptr, this);
    // A screen reader asks for the notice's lines as soon as it hears it appear, and GTK counts
    // a line that has never been laid out as off the screen: lay them out before it can ask.
    GtkWidget* window = gtk_widget_get_toplevel(bar_);
    if (gtk_widget_is_toplevel(window)) {
        gtk_container_check_resize(GTK_CONTAINER(window));
    }
}

void NoticeBar::withdraw() {
    const bool focused = holds_focus(bar_);
    gtk_widget_hide(bar_);
    on_selection(nullptr, nullptr, this);
    if (focused) {
        focus_page_control(page_, "kept", !by_pointer());
    }
}

}  // namespace lumiplot::shell::gtk
