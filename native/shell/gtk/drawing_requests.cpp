#include "shell/gtk/drawing_requests.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "shell/arguments.hpp"
#include "shell/gtk/page_scheme.hpp"

namespace lumiplot::shell::gtk {

namespace {

// The `list` and `item` of a request's arguments, where it names both.
std::optional<ListedImage> listed_image(const nlohmann::json& arguments) {
    const auto list = integer_member(arguments, "list");
    const auto item = integer_member(arguments, "item");
    if (!list || !item) {
        return std::nullopt;
    }
    return ListedImage{*list, *item};
}

void draw_picture(ConversionPictures& pictures, std::string_view name,
                  const nlohmann::json& arguments, ReplyChannel channel) {
    const auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
        if (found == arguments.end() || !found->is_number_unsigned()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(found->get<std::uint64_t>(), UINT32_MAX));
    };
    const auto width = side("width");
    const auto height = side("height");
    if (!width || !height) {
        channel.reject("capability " + std::string(name) +
                       " needs whole numbers `width` and `height`");
        return;
    }
    const PictureKind kind = name == "picture:raster" ? PictureKind::raster : PictureKind::drawing;
    auto reply = std::make_shared<ReplyChannel>(std::move(channel));
    pictures.render(kind, {*width, *height}, [reply](Result<std::string> served_path) {
        if (!served_path) {
            reply->reject(std::move(served_path).error());
            return;
        }
        const std::string origin(application_page_uri);
        reply->resolve(nlohmann::json{{"url", origin.substr(0, origin.size() - 1) + *served_path}});
    });
}

}  // namespace

void serve_drawing_request(const DrawingRequestContext& context, std::string_view name,
                           const nlohmann::json& arguments, ReplyChannel channel) {
    const auto listed = listed_image(arguments);
    if (name.starts_with("picture:") && !listed) {
        draw_picture(context.pictures, name, arguments, std::move(channel));
        return;
    }
    const std::optional<Drawing> drawing =
        listed ? context.drawings.listed(*listed) : context.drawings.single();
    if (listed && name == "picture:drawing" && drawing) {
        context.pictures.show_drawing(drawing->svg);
    }
    if (name.starts_with("picture:") && drawing) {
        draw_picture(context.pictures, name, arguments, std::move(channel));
        return;
    }
    if (!drawing) {
        channel.reject("no drawing is shown");
        return;
    }
    if (name == "drawing:text") {
        channel.resolve(*drawing->svg);
        return;
    }
    const Status copied = context.clipboard.write_text(*drawing->svg);
    copied ? channel.resolve(nullptr) : channel.reject(copied.error());
}

}  // namespace lumiplot::shell::gtk
