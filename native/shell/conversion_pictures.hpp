#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/conversion/drawing_file.hpp"
#include "engine/render/render_drawing.hpp"

namespace lumiplot::shell {

// What a picture is of: the tracer's 1-bit raster while it traces, the finished drawing, or
// the image it was traced from, shown in its place.
enum class PictureKind { raster, drawing, image };

// An image of one of the page's lists, as the page names it.
struct ListedPicture {
    std::int64_t list = 0;
    std::int64_t item = 0;
    auto operator<=>(const ListedPicture&) const = default;
};

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The pictures of a window's conversion as the screen shows them: the raster as soon as it is
// written, then the drawing, each rendered at the size in pixels the page asks for and served
// to it as an image, so that the page never lays out a drawing of tens of megabytes.
// Conversions hand in their raster and drawing from their threads, the page asks from the main
// thread, and rendering runs on threads of its own.
class ConversionPictures : public std::enable_shared_from_this<ConversionPictures> {
  public:
    using Rendered = std::function<void(Result<std::string> served_path)>;

    static std::shared_ptr<ConversionPictures> create();

    // The raster of the conversion under way, mapped at once: the conversion deletes the file
    // when it ends. Returns its size in pixels. Any drawing before it is let go.
    Result<PictureSize> take_raster(const std::string& path);
    // The conversion's drawing, mapped from its file and read a piece at a time, never held
    // whole; the raster goes. Where the raster was last rendered, the drawing is rendered at
    // once at the same size, as the page is about to ask for that.
    void take_drawing(const DrawingFile& drawing);
    // The same for a drawing whose text is at hand.
    void take_drawing(std::shared_ptr<const std::string> svg);
    // The raster of a listed image while it traces, for whenever the page shows that image: mapped
    // at once, as the conversion deletes the file when it ends, and let go when it ends. Returns
    // its size in pixels.
    Result<PictureSize> take_listed_raster(ListedPicture listed, const std::string& path);
    void let_listed_raster_go(ListedPicture listed);
    // A drawing the page chose from its list; its pictures stay while it is the one shown.
    void show_drawing(std::shared_ptr<const std::string> svg);
    // The image file the drawing shown was traced from; it is read only once it is asked for.
    void show_image(const std::string& path);
    // Nothing is kept: a new page, or a closed window.
    void clear();

    // Renders the picture at the size, on a thread of its own (at once when it is rendered
    // already) and calls back there with the path it is served under, or why it cannot be.
    // Through a viewport, only the part of the drawing (or the image in its place) it shows. A
    // raster of a listed image is rendered from that image's.
    void render(PictureKind kind, PictureSize size, std::optional<DrawingViewport> viewport,
                Rendered done, std::optional<ListedPicture> listed = std::nullopt);
    void render(PictureKind kind, PictureSize size, Rendered done,
                std::optional<ListedPicture> listed = std::nullopt) {
        render(kind, size, std::nullopt, std::move(done), listed);
    }
    // The image served under the path (such as "/picture/3.bmp"), while it is kept.
    std::shared_ptr<const std::vector<std::uint8_t>> served(std::string_view path) const;

    // The path under which the shell serves pictures.
    static constexpr std::string_view path_prefix = "/picture/";

  private:
    struct Source;
    struct Rendering;

    ConversionPictures() = default;
    void take_drawing_source(std::shared_ptr<Source> source);
    static Result<std::shared_ptr<Source>> map_raster(const std::string& path);
    void finish(const std::shared_ptr<Rendering>& rendering,
                Result<std::vector<std::uint8_t>> image);

    mutable std::mutex mutex_;
    std::shared_ptr<const Source> raster_;
    std::shared_ptr<const Source> drawing_;
    std::shared_ptr<const Source> image_;
    std::map<ListedPicture, std::shared_ptr<const Source>> listed_rasters_;
    std::uint64_t next_source_ = 1;
    std::uint64_t next_image_ = 1;
    PictureSize last_raster_size_;
    std::vector<std::shared_ptr<Rendering>> renderings_;
};

}  // namespace lumiplot::shell
