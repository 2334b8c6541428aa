#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// Edit › Paste: turns what the clipboard holds into the paths of images, in this order of
// preference: files copied in a file manager (every local one); image data, kept as a PNG
// in the process's private folder; text that is one file URI or one absolute path of a file.
// Calls back with the paths, or else with why there is none (no image at all, a named file that
// cannot be read, image data that cannot be kept); `still_wanted` is asked again once the
// clipboard has answered, before anything is written or told.
void paste_image(GtkClipboard* clipboard, std::function<bool()> still_wanted,
                 std::function<void(std::vector<std::string> paths)> paste,
                 std::function<void(Notice why)> refuse);

}  // namespace lumiplot::shell::gtk
