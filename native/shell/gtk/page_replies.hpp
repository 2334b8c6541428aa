#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot::shell::gtk {

class MainWindow;

// One message from the page's bridge: a command, a capability request or the page's state.
struct BridgeRequest {
    std::string kind;
    std::string name;
    nlohmann::json arguments;
};

Result<BridgeRequest> parse_request(JSCValue* message);

// The page's list (numbered anew for every list) and an image's place in it.
struct ListedImage {
    std::int64_t list = 0;
    std::int64_t item = 0;
    bool operator==(const ListedImage&) const = default;
};
// The `list` and `item` of a call's arguments, where it names both.
std::optional<ListedImage> listed_image(const nlohmann::json& arguments);

// What a conversion call asks of the shell: the image it names, so that its result can be saved
// beside it, and whether the page takes a summary of the drawing in place of its text.
struct TracedImage {
    std::string path;
    bool summary = false;
    // An image of the list the page shows: its drawing is kept with the list's, and its news
    // names it.
    std::optional<ListedImage> listed;
    // The window's count of conversions of one image, this one's: its news counts only while it
    // is the latest.
    std::uint64_t conversion = 0;
};
std::optional<TracedImage> traced_image(const BridgeRequest& request);

// Takes a reply from any thread to the calling page on the main thread, where all the work on
// it is done. A conversion's news goes to the page as it comes: its progress, at most ten times
// a second, and its raster, handed to the window's pictures. Its drawing is kept as the drawing
// the page will show, for File › Save As, the copy and the pictures; a page that asked for a
// summary gets { paths, length, width, height } in place of the text (path elements, length in
// UTF-16 code units, its own size in CSS pixels), unless the pictures cannot draw it.
std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context,
                                        std::optional<TracedImage> traced_image);

}  // namespace lumiplot::shell::gtk
