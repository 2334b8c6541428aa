#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/listed_drawings.hpp"
#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// File › Open: the desktop's file chooser (its portal where one runs), modal to the window, for
// images of the kinds the page takes, one or several. Calls back with the chosen paths; nothing
// on cancel.
void choose_images(GtkWindow* parent, std::function<void(std::vector<std::string> paths)> chosen);

// Where the window tells what was saved.
using TellSaved = std::function<void(const Notice&)>;

// File › Save As: the desktop's file chooser proposing the image's name with ".svg" beside the
// image (a pasted one in Pictures), asking before it replaces a file. The drawing is written
// so that a failure loses nothing, and a failure is shown in a message dialog; once written, the
// file and its folder are told.
void save_drawing(GtkWindow* parent, Drawing drawing, TellSaved tell);

// File › Save All: a folder chooser, starting where Save As would for the first drawing; then
// every drawing is written into the folder as NAME.svg, the bytes `lumiplot-trace -o` writes.
// Files already there are replaced only once a single question for the whole batch is
// answered so; the files not written, and why, are shown in one message dialog, and those
// written are told with their folder.
void save_all_drawings(GtkWindow* parent, std::vector<Drawing> drawings, TellSaved tell);

}  // namespace lumiplot::shell::gtk
