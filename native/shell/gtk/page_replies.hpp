#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/conversion_request.hpp"
#include "engine/common/result.hpp"
#include "shell/command.hpp"
#include "shell/conversion_pictures.hpp"
#include "shell/listed_drawings.hpp"
#include "shell/notice.hpp"

namespace lumiplot::shell::gtk {

// One message from the page's bridge: a command, a capability request or the page's state.
struct BridgeRequest {
    std::string kind;
    std::string name;
    nlohmann::json arguments;
};

Result<BridgeRequest> parse_request(JSCValue* message);

// What a reply to the page needs of the window it goes to, on the main thread.
class ReplyOwner {
  public:
    virtual ~ReplyOwner() = default;
    virtual bool closed() const = 0;
    // Counts the page loads; a reply to an earlier page has no promise waiting for it.
    virtual std::uint64_t page_generation() const = 0;
    virtual void warn_in_console(const std::string& message) = 0;
    virtual std::shared_ptr<ConversionPictures> pictures() const = 0;
    // A conversion of the request starts; returns its number among the window's conversions of
    // one image (whose news counts only while it is the latest), or 0 for a listed image.
    virtual std::uint64_t conversion_starts(const ConversionRequest& request) = 0;
    // What the page is shown while it traces: how far the conversion is, and that its raster
    // can be drawn (of this size in pixels).
    virtual void conversion_progress(double share, std::string_view step,
                                     std::optional<ListedImage> listed,
                                     std::uint64_t conversion) = 0;
    virtual void raster_ready(PictureSize size, std::uint64_t conversion) = 0;
    // A listed image's raster, kept while it traces, can be drawn (of this size in pixels).
    virtual void listed_raster_ready(ListedImage listed, PictureSize size) = 0;
    // A conversion's drawing, given to the page: of one image, or of an image of the list.
    virtual void remember_drawing(std::optional<ListedImage> listed, ParkedDrawing drawing) = 0;
    // Shows the notice above the page, in place of any before it.
    virtual void tell(const Notice& notice) = 0;
};

// Takes a reply from any thread to the calling page on the main thread, where all the work on
// it is done. A conversion's news goes to the page as it comes: its progress, at most ten times
// a second, and its raster, handed to the window's pictures. Its drawing is kept as the drawing
// the page will show, for File › Save As, the copy and the pictures; a page that asked for a
// summary gets { paths, length, width, height } in place of the text, unless the pictures cannot
// draw it. A failed conversion of one image is told in the notice too; one of a listed image is
// rejected with what the notice would say of it, { title, cause }, without the file's name. A
// cancel is no failure: the user asked for it.
std::unique_ptr<ReplyTarget> page_reply(std::weak_ptr<ReplyOwner> owner, std::uint64_t generation,
                                        WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace lumiplot::shell::gtk
