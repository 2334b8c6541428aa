#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "shell/command.hpp"

namespace lumiplot::shell {

// What a back end offers the page's capability requests, after they have been allowed.
class PageServices {
  public:
    virtual ~PageServices() = default;
    // Opens the URL with the system's default handler.
    virtual Status open_url(const std::string& url) = 0;
    // The back end's name and version, such as "gtk 3.24.38, webkitgtk 2.50.6".
    virtual std::string shell_version() const = 0;
    // A fact about the calling window: "scale-factor", "size", "position", "state", "title",
    // "theme" or "monitors".
    virtual Result<nlohmann::json> window_fact(std::string_view fact) const = 0;
    // A request of the drawings the back end holds ("picture:raster", "picture:drawing",
    // "drawing:text", "drawing:copy"), answered through the reply, perhaps later; a back end
    // that holds none has none of these.
    virtual void serve_drawing_request(std::string_view name, const nlohmann::json& /*arguments*/,
                                       ReplyChannel reply) {
        reply.reject("capability " + std::string(name) + " not found");
    }
    // Runs the window's Open dialog, as File › Open does; what is chosen reaches the page as a
    // drop. Returns once the dialog is shown.
    virtual Status run_open_dialog() { return failure("this window opens no dialog"); }
};

}  // namespace lumiplot::shell
