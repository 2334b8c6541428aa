/*
 * Answers the page's requests for a traced drawing's picture, text or clipboard copy, each through
 * the reply channel it came with. A request that names both `list` and `item` means a listed
 * image, and one without them means the single drawing. Picture requests pass a check of size and
 * view before ConversionPictures renders them, and their answer comes from its callback; the text
 * and the copy are answered directly from the stored SVG.
 */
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
    // One of the two alone counts as neither, so such a request is served as one for the single
    // drawing.
    const auto list = integer_member(arguments, "list");
    const auto item = integer_member(arguments, "item");
    if (!list || !item) {
        return std::nullopt;
    }
    return ListedImage{*list, *item};
}

// An enlarged part's `view`: { boxWidth, boxHeight } the whole drawing's box in device pixels,
// `scale` the box's enlargement and { x, y } the point of the enlarged box at the picture's top
// left. None without one.
Result<std::optional<DrawingViewport>> picture_viewport(const nlohmann::json& arguments) {
    const auto view = arguments.is_object() ? arguments.find("view") : arguments.end();
    // A missing `view` is a success that holds no viewport; a `view` that is present but
    // malformed, null included, is a failure.
    if (view == arguments.end()) {
        return std::nullopt;
    }
    const auto member = [&](const char* key) {
        return view->is_object() ? view->find(key) : view->end();
    };
    const auto box_width = member("boxWidth"), box_height = member("boxHeight");
    const auto scale = member("scale"), x = member("x"), y = member("y");
    const auto end = view->end();
    if (box_width == end || box_height == end || !box_width->is_number_unsigned() ||
        !box_height->is_number_unsigned() || scale == end || !scale->is_number() || x == end ||
        !x->is_number() || y == end || !y->is_number()) {
        return failure(
            "`view` needs whole numbers `boxWidth` and `boxHeight` and numbers "
            "`scale`, `x` and `y`");
    }
    const auto side = [](const nlohmann::json& value) {
        // Capped at 1048576 before the cast: 4294967297 would otherwise narrow to 1.
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), 1u << 20));
    };
    return DrawingViewport{side(*box_width), side(*box_height), scale->get<double>(),
                           x->get<double>(), y->get<double>()};
}

void draw_picture(ConversionPictures& pictures, std::string_view name,
                  const nlohmann::json& arguments, ReplyChannel channel) {
    const auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto found = arguments.is_object() ? arguments.find(key) : arguments.end();
        if (found == arguments.end() || !found->is_number_unsigned()) {
            return std::nullopt;
        }
        // Clamped before narrowing, so 5000000000 becomes 4294967295 and not 705032704.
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
    const auto viewport = picture_viewport(arguments);
    // Tests only whether the view was well formed; the viewport inside may still be empty, and is
    // passed on as such.
    if (!viewport) {
        channel.reject("capability " + std::string(name) + ": " + viewport.error());
        return;
    }
    const PictureKind kind = name == "picture:raster"    ? PictureKind::raster
                             : name == "picture:drawing" ? PictureKind::drawing
                                                         : PictureKind::image;
    const auto listed = listed_image(arguments);
    // From here the answer goes through `reply`, as `channel` has been moved from; the shared
    // pointer keeps it alive until the last copy of the callback is gone.
    auto reply = std::make_shared<ReplyChannel>(std::move(channel));
    pictures.render(
        kind, {*width, *height}, *viewport,
        [reply](Result<std::string> served_path) {
            if (!served_path) {
                reply->reject(std::move(served_path).error());
                return;
            }
            const std::string origin(application_page_uri);
            reply->resolve(
                nlohmann::json{{"url", origin.substr(0, origin.size() - 1) + *served_path}});
        },
        listed ? std::optional<ListedPicture>({listed->list, listed->item}) : std::nullopt);
}

}  // namespace

void serve_drawing_request(const DrawingRequestContext& context, std::string_view name,
                           const nlohmann::json& arguments, ReplyChannel channel) {
    const auto listed = listed_image(arguments);
    if (name == "picture:image") {
        // A listed image that the store does not hold ends in the rejection below, without falling
        // back to the single one.
        const auto drawing = listed ? context.drawings.listed(*listed) : std::nullopt;
        const auto source = listed ? (drawing ? std::optional(drawing->source) : std::nullopt)
                                   : context.drawings.single_source();
        if (!source) {
            channel.reject("no image to show");
            return;
        }
        // Set before the render request, which names only a kind and the list item, not the
        // image's path.
        context.pictures.show_image(*source);
        draw_picture(context.pictures, name, arguments, std::move(channel));
        return;
    }
    // A listed image's raster is its own while it traces.
    if (name.starts_with("picture:") && (!listed || name == "picture:raster")) {
        draw_picture(context.pictures, name, arguments, std::move(channel));
        return;
    }
    const std::optional<Drawing> drawing =
        listed ? context.drawings.listed(*listed) : context.drawings.single();
    if (listed && name == "picture:drawing" && drawing) {
        context.pictures.show_drawing(drawing->svg);
    }
    // Only listed requests still carry a picture name here; one whose drawing is not held goes on
    // to the rejection.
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
    // Whatever name is left is taken as the copy, so a request with another name needs its own
    // branch above.
    const Status copied = context.clipboard.write_text(*drawing->svg);
    copied ? channel.resolve(nullptr) : channel.reject(copied.error());
}

}  // namespace lumiplot::shell::gtk
