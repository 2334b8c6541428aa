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

// The image a conversion call names, so that its result can be saved beside it.
std::optional<std::string> traced_image(const BridgeRequest& request);

// Takes a reply from any thread to the calling page on the main thread, where all the work on
// it is done. A conversion's news goes to the page as it comes: its progress, at most ten times
// a second, and its raster, handed to the window's pictures. Its drawing is kept as the drawing
// the page will show, for File › Save As and for the pictures.
std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<MainWindow> window, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context,
                                        std::optional<std::string> traced_image);

}  // namespace lumiplot::shell::gtk
