#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace lumiplot::shell::gtk {

// Edit › Paste: turns what the clipboard holds into the path of one image, in this order of
// preference: files copied in a file manager (the first local one); image data, kept as a PNG
// in the process's private folder; text that is one file URI or one absolute path of an
// existing file. Calls back with the path, or not at all when the clipboard holds none of
// these; `still_wanted` is asked again once the clipboard has answered, before anything is
// written.
void paste_image(GtkClipboard* clipboard, std::function<bool()> still_wanted,
                 std::function<void(std::string path)> paste);

}  // namespace lumiplot::shell::gtk
