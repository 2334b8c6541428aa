/*
 * Draws the raster, drawing and image of a conversion as bitmaps on worker threads and keeps the
 * latest ones to be served by path. The take and show methods store a source under a fresh id;
 * `render` looks for a rendering of that source at the same size and viewport, joins it or starts
 * a thread, and `finish` stores the result and answers those waiting. `served` then hands out the
 * bytes for the path they were given. The mutex guards the sources, the renderings and the
 * counters; drawing and callbacks run outside it. Sources and renderings are shared pointers, so a
 * worker can finish with one that has since been replaced.
 */
#include "shell/conversion_pictures.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/common/file_io.hpp"
#include "engine/common/mapped_text.hpp"
#include "engine/common/system_error.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/render/coverage_image.hpp"
#include "engine/render/image_picture.hpp"
#include "engine/render/reduce_raster.hpp"
#include "engine/render/render_drawing.hpp"

namespace lumiplot::shell {

namespace {

// Beyond any screen: a page asking for more is refused rather than given gigabytes.
constexpr std::uint32_t largest_side = 16384;
// In pixels, 67,108,864: 8192x8192 just passes, while 16384x4097 is refused though neither side is
// too long.
constexpr std::uint64_t largest_area = std::uint64_t{64} << 20;
// The pictures kept to be served: the whole drawing and the enlarged part shown, those
// replacing them, and one either side.
constexpr std::size_t kept_renderings = 6;

}  // namespace

// One thing to draw from; only the fields of its kind are filled. It owns the mapping and unmaps
// it when the last holder lets go, which is why it cannot be copied.
struct ConversionPictures::Source {
    std::uint64_t id = 0;
    // The raster, mapped.
    void* map = nullptr;
    std::size_t bytes = 0;
    // The drawing: its text, or its file mapped.
    std::shared_ptr<const std::string> svg;
    MappedText mapped;
    // The image: its file, read once on the first thread that asks.
    std::string image_path;
    // Several workers may want the image at once: one reads it and the others wait for that
    // result.
    mutable std::once_flag read_once;
    mutable Result<Image> image = failure("not read yet");

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (map != nullptr) {
            ::munmap(map, bytes);
        }
    }

    std::span<const std::uint8_t> raster() const {
        return {static_cast<const std::uint8_t*>(map), bytes};
    }
    std::string_view drawing() const { return svg ? std::string_view(*svg) : mapped.text(); }
    const Result<Image>& read_image_once() const {
        // A failed read is a result too, and is kept. Only an exception, such as running out of
        // memory, leaves the flag unset, so that the next caller reads again.
        std::call_once(read_once, [this] { image = read_image(image_path); });
        return image;
    }
    // What a mapped drawing's reader does with the pages it has read: gives them back.
    PassedText passed() const {
        if (svg) {
            return {};
        }
        // Holds this source's address, so the source must outlive the reader; the worker's own
        // pointer to it sees to that.
        return [this](std::string_view text) { mapped.give_back(text); };
    }
};

// One picture, asked for or done. Its source id, size and viewport are the key by which a repeated
// request finds it.
struct ConversionPictures::Rendering {
    std::uint64_t source = 0;
    PictureKind kind = PictureKind::raster;
    PictureSize size;
    std::optional<DrawingViewport> viewport;
    bool finished = false;
    Result<std::string> served_path = failure("not rendered yet");
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    // The callbacks of requests that came before the picture was finished; emptied by `finish`.
    std::vector<Rendered> waiting;
};

namespace {

// Takes no viewport: a raster is reduced whole, whatever part was asked for.
Result<std::vector<std::uint8_t>> raster_picture(std::span<const std::uint8_t> raster,
                                                 PictureSize size) {
    const CoverageImage image =
        LUMIPLOT_TRY(reduce_bilevel_raster(raster, size.width, size.height));
    return coverage_bmp(image);
}

// The page asks for the drawing's own size on screen, rounded to whole device pixels: the
// picture fills it, so that its white ends where the drawing does. Enlarged, that box is the
// viewport's.
DrawingViewport whole_or(const std::optional<DrawingViewport>& viewport, PictureSize size) {
    return viewport.value_or(DrawingViewport{size.width, size.height});
}

Result<std::vector<std::uint8_t>> drawing_picture(std::string_view svg, PictureSize size,
                                                  const std::optional<DrawingViewport>& viewport,
                                                  const PassedText& passed) {
    if (svg.empty()) {
        return failure("the drawing cannot be read");
    }
    // `passed` is told which text has been read, so that a mapped drawing need not stay in memory
    // whole.
    const CoverageImage image = LUMIPLOT_TRY(render_drawing_part(
        svg, size.width, size.height, whole_or(viewport, size), {}, passed, BoxFit::fill));
    return coverage_bmp(image);
}

Result<std::vector<std::uint8_t>> image_in_place(const Result<Image>& image, PictureSize size,
                                                 const std::optional<DrawingViewport>& viewport) {
    if (!image) {
        return failure("the image cannot be read: " + image.error());
    }
    return image_picture(*image, size.width, size.height, whole_or(viewport, size));
}

}  // namespace

// `render` calls shared_from_this, which needs the object to be held by a shared pointer from the
// start.
std::shared_ptr<ConversionPictures> ConversionPictures::create() {
    return std::shared_ptr<ConversionPictures>(new ConversionPictures);
}

Result<std::shared_ptr<ConversionPictures::Source>> ConversionPictures::map_raster(
    const std::string& path) {
    // A symbolic link as the last part of the path is refused. The mapping stays valid after the
    // descriptor is closed.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat facts {};
    if (!file.valid() || ::fstat(file.get(), &facts) != 0) {
        return failure(last_system_error_text());
    }
    auto source = std::make_shared<Source>();
    source->bytes = static_cast<std::size_t>(facts.st_size);
    // A length of zero cannot be mapped, and the size reported for anything but a regular file is
    // not a length to rely on.
    if (source->bytes == 0 || !S_ISREG(facts.st_mode)) {
        return failure("the raster is empty");
    }
    void* map = ::mmap(nullptr, source->bytes, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (map == MAP_FAILED) {
        return failure(last_system_error_text());
    }
    // Set only after the check, since MAP_FAILED is not null and the destructor would try to unmap
    // it.
    source->map = map;
    // A raster whose size cannot be read is turned away here, so both callers may dereference that
    // size without a test.
    LUMIPLOT_CHECK(bilevel_raster_size(source->raster()));
    return source;
}

Result<PictureSize> ConversionPictures::take_listed_raster(ListedPicture listed,
                                                           const std::string& path) {
    auto source = LUMIPLOT_TRY(map_raster(path));
    const auto [width, height] = *bilevel_raster_size(source->raster());
    const std::lock_guard lock(mutex_);
    // One counter numbers the sources of all kinds, so an id also tells a raster from a drawing or
    // an image.
    source->id = next_source_++;
    listed_rasters_[listed] = std::move(source);
    return PictureSize{width, height};
}

void ConversionPictures::let_listed_raster_go(ListedPicture listed) {
    const std::lock_guard lock(mutex_);
    listed_rasters_.erase(listed);
}

// A new raster starts a new conversion: the drawing and image of the one before go, while listed
// rasters stay. The mapping is done before the lock is taken, so a failure changes nothing.
Result<PictureSize> ConversionPictures::take_raster(const std::string& path) {
    auto source = LUMIPLOT_TRY(map_raster(path));
    const auto [width, height] = *bilevel_raster_size(source->raster());
    const std::lock_guard lock(mutex_);
    source->id = next_source_++;
    raster_ = std::move(source);
    drawing_.reset();
    image_.reset();
    return PictureSize{width, height};
}

void ConversionPictures::show_drawing(std::shared_ptr<const std::string> svg) {
    const std::lock_guard lock(mutex_);
    // Compares the pointers, not the texts: showing the same string again keeps its id, and with
    // it the pictures already drawn.
    if (drawing_ && drawing_->svg == svg) {
        return;
    }
    auto source = std::make_shared<Source>();
    source->svg = std::move(svg);
    source->id = next_source_++;
    drawing_ = std::move(source);
    raster_.reset();
    // With no size remembered, a drawing taken later is not rendered ahead until a raster has been
    // asked for again.
    last_raster_size_ = {};
}

void ConversionPictures::take_drawing(const DrawingFile& drawing) {
    auto source = std::make_shared<Source>();
    // Unmapped, it is not drawn: the page then shows the text itself.
    if (auto mapped = MappedText::map(drawing.file.get(), drawing.offset, drawing.length)) {
        source->mapped = std::move(*mapped);
    }
    take_drawing_source(std::move(source));
}

void ConversionPictures::take_drawing(std::shared_ptr<const std::string> svg) {
    auto source = std::make_shared<Source>();
    source->svg = std::move(svg);
    take_drawing_source(std::move(source));
}

// Replaces the raster with its drawing and starts rendering it at the size the raster was last
// shown at, so that the page's request for that size can find it begun or done. The callback does
// nothing, as nobody has asked yet.
void ConversionPictures::take_drawing_source(std::shared_ptr<Source> source) {
    PictureSize size;
    {
        const std::lock_guard lock(mutex_);
        source->id = next_source_++;
        drawing_ = std::move(source);
        raster_.reset();
        size = last_raster_size_;
    }
    // Outside the lock's scope, because `render` takes the same mutex.
    if (size.width != 0) {
        render(PictureKind::drawing, size, [](const Result<std::string>&) {});
    }
}

// Workers under way keep their own source and rendering and still answer their callers, but their
// pictures are no longer found by `served`.
void ConversionPictures::clear() {
    const std::lock_guard lock(mutex_);
    raster_.reset();
    drawing_.reset();
    image_.reset();
    listed_rasters_.clear();
    renderings_.clear();
    last_raster_size_ = {};
}

void ConversionPictures::show_image(const std::string& path) {
    const std::lock_guard lock(mutex_);
    if (image_ && image_->image_path == path) {
        return;
    }
    auto source = std::make_shared<Source>();
    source->image_path = path;
    source->id = next_source_++;
    image_ = std::move(source);
}

// Calls `done` once with the path or a failure: on the calling thread, before returning, when the
// request is refused, its source is missing, its picture is finished or no thread starts;
// otherwise on a worker thread.
void ConversionPictures::render(PictureKind kind, PictureSize size,
                                std::optional<DrawingViewport> viewport, Rendered done,
                                std::optional<ListedPicture> listed) {
    if (size.width == 0 || size.height == 0 || size.width > largest_side ||
        size.height > largest_side || std::uint64_t{size.width} * size.height > largest_area) {
        done(failure("a picture of " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " pixels is not drawn"));
        return;
    }
    std::unique_lock lock(mutex_);
    // `listed` matters only for rasters; drawings and images come from the single slots whatever
    // it holds.
    const auto kept = listed ? listed_rasters_.find(*listed) : listed_rasters_.end();
    static const std::shared_ptr<const Source> none;
    const auto& source = listed && kind == PictureKind::raster
                             ? (kept == listed_rasters_.end() ? none : kept->second)
                         : kind == PictureKind::raster  ? raster_
                         : kind == PictureKind::drawing ? drawing_
                                                        : image_;
    if (!source) {
        lock.unlock();
        done(failure(kind == PictureKind::raster    ? "no raster to show"
                     : kind == PictureKind::drawing ? "no drawing to show"
                                                    : "no image to show"));
        return;
    }
    // The size the single image's drawing will be asked for.
    if (kind == PictureKind::raster && !listed) {
        last_raster_size_ = size;
    }
    // The kind need not be compared, since the source's id already settles it.
    const auto same = std::ranges::find_if(renderings_, [&](const auto& rendering) {
        return rendering->source == source->id && rendering->size == size &&
               rendering->viewport == viewport;
    });
    if (same != renderings_.end()) {
        if (!(*same)->finished) {
            (*same)->waiting.push_back(std::move(done));
            return;
        }
        // Copied under the lock and passed on after it, so the callback may call back into this
        // object. A failure is repeated as it was, not tried again, for as long as the rendering
        // is kept.
        Result<std::string> served_path = (*same)->served_path;
        lock.unlock();
        done(std::move(served_path));
        return;
    }
    auto rendering = std::make_shared<Rendering>();
    rendering->source = source->id;
    rendering->kind = kind;
    rendering->size = size;
    rendering->viewport = viewport;
    rendering->waiting.push_back(std::move(done));
    renderings_.push_back(rendering);
    // The oldest goes first: a seventh rendering pushes out the first. If that one is still being
    // drawn, its callers are answered all the same.
    if (renderings_.size() > kept_renderings) {
        renderings_.erase(renderings_.begin());
    }
    // `source` may refer to a member that another thread replaces once the lock is released, so
    // the worker gets its own pointer.
    std::shared_ptr<const Source> from = source;
    lock.unlock();

    // `self` keeps this object alive for the detached thread, which nobody joins.
    auto work = [self = shared_from_this(), rendering, from = std::move(from), kind, size,
                 viewport] {
        try {
            self->finish(rendering,
                         kind == PictureKind::raster ? raster_picture(from->raster(), size)
                         : kind == PictureKind::drawing
                             ? drawing_picture(from->drawing(), size, viewport, from->passed())
                             : image_in_place(from->read_image_once(), size, viewport));
        } catch (const std::bad_alloc&) {
            // An exception leaving the thread would end the process, and the callers would go
            // unanswered.
            self->finish(rendering, failure("out of memory"));
        }
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // The rendering is already listed with its callback, so it must be finished here too, or
        // later requests for it would wait forever.
        finish(rendering, failure("no thread could be started to draw the picture"));
    }
}

// Marks the rendering finished and takes its callbacks under one lock: a request arriving earlier
// is in the list, a later one sees the finished result, and none is answered twice or missed.
void ConversionPictures::finish(const std::shared_ptr<Rendering>& rendering,
                                Result<std::vector<std::uint8_t>> image) {
    std::vector<Rendered> waiting;
    Result<std::string> served_path = failure("");
    {
        const std::lock_guard lock(mutex_);
        rendering->finished = true;
        if (image) {
            // The number is new for each picture, so a path is not reused for other bytes: with
            // the counter at 7 the path ends in "7.bmp" and the next in "8.bmp".
            rendering->image = std::make_shared<const std::vector<std::uint8_t>>(std::move(*image));
            rendering->served_path =
                std::string(path_prefix) + std::to_string(next_image_++) + ".bmp";
        } else {
            rendering->served_path = failure(std::move(image).error());
        }
        served_path = rendering->served_path;
        waiting = std::exchange(rendering->waiting, {});
    }
    // Run without the lock, as a callback may ask for another picture.
    for (Rendered& done : waiting) {
        done(served_path);
    }
}

// Returns null for a path not among the kept pictures. The shared pointer keeps the bytes valid
// for the caller even if the rendering is dropped meanwhile.
std::shared_ptr<const std::vector<std::uint8_t>> ConversionPictures::served(
    std::string_view path) const {
    const std::lock_guard lock(mutex_);
    for (const auto& rendering : renderings_) {
        if (rendering->finished && rendering->served_path && *rendering->served_path == path) {
            return rendering->image;
        }
    }
    return nullptr;
}

}  // namespace lumiplot::shell
