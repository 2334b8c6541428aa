#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/command.hpp"
#include "shell/conversion_pictures.hpp"
#include "shell/drawing_store.hpp"
#include "shell/page_state.hpp"

namespace lumiplot::shell::gtk {

// What the page's requests of a drawing reach: the drawings held, what the page shows, the
// pictures and the clipboard.
struct DrawingRequestContext {
    const DrawingStore& drawings;
    const PageStateMirror& page;
    ConversionPictures& pictures;
    ClipboardService& clipboard;
};

// "picture:raster", "picture:drawing", "drawing:text" and "drawing:copy": of the drawing the
// page was last given, or the listed one it names (`list`, `item`), which it may hold as a
// summary only: its picture, rendered off the main thread (the answer is where the page finds
// it), its text, or its copy on the clipboard, as "Copy SVG" would make it.
void serve_drawing_request(const DrawingRequestContext& context, std::string_view name,
                           const nlohmann::json& arguments, ReplyChannel channel);

}  // namespace lumiplot::shell::gtk
