#include "shell/gtk/main_window.hpp"

namespace lumiplot::shell::gtk {

// The page's drop zone opens a file the way File › Open does: through the menu's own action, so
// that the two never differ.
Status MainWindow::run_open_dialog() {
    GActionGroup* menu = closed() ? nullptr : gtk_widget_get_action_group(window_, "menu");
    if (menu == nullptr || !g_action_group_has_action(menu, "open")) {
        return failure("the window has no Open dialog");
    }
    g_action_group_activate_action(menu, "open", nullptr);
    return {};
}

}  // namespace lumiplot::shell::gtk
