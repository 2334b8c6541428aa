#include "shell/listed_drawings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <span>

#include "engine/conversion/temporary_directory.hpp"

namespace lumiplot::shell {

namespace {

// A file with no name in the temporary directory, holding the text; none where the system
// offers no such file or cannot hold the text.
UniqueFd nameless_file_of(const std::string& text) {
    UniqueFd file(::open(temporary_directory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return {};
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return write_all(file.get(), bytes) ? std::move(file) : UniqueFd();
}

bool read_whole(int file, std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got =
            ::pread(file, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

ParkedDrawing ParkedDrawing::park(Drawing drawing) {
    ParkedDrawing parked{std::move(drawing.source), nullptr, nameless_file_of(*drawing.svg),
                         drawing.svg->size()};
    if (!parked.file.valid()) {
        parked.svg = std::move(drawing.svg);
    }
    return parked;
}

void ListedDrawings::keep(std::int64_t list, std::int64_t item, ParkedDrawing drawing) {
    if (list < list_) {
        return;
    }
    if (list > list_) {
        clear();
        list_ = list;
    }
    kept_.insert_or_assign(item, std::move(drawing));
    if (last_read_ && last_read_->first == item) {
        last_read_.reset();
    }
}

std::optional<Drawing> ListedDrawings::find(std::int64_t list, std::int64_t item) const {
    const auto found = list == list_ ? kept_.find(item) : kept_.end();
    if (found == kept_.end()) {
        return std::nullopt;
    }
    return read_back(item, found->second);
}

std::optional<Drawing> ListedDrawings::read_back(std::int64_t item,
                                                 const ParkedDrawing& kept) const {
    if (kept.svg) {
        return Drawing{kept.source, kept.svg};
    }
    if (last_read_ && last_read_->first == item) {
        return last_read_->second;
    }
    std::string text;
    // Out of memory for it, the drawing is as good as gone: no exception leaves the window.
    try {
        text.resize(kept.length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!read_whole(kept.file.get(), text)) {
        return std::nullopt;
    }
    Drawing drawing{kept.source, std::make_shared<const std::string>(std::move(text))};
    last_read_.emplace(item, drawing);
    return drawing;
}

std::vector<Drawing> ListedDrawings::all(std::int64_t list) const {
    std::vector<Drawing> drawings;
    if (list != list_) {
        return drawings;
    }
    for (const auto& [item, kept] : kept_) {
        if (auto drawing = read_back(item, kept)) {
            drawings.push_back(std::move(*drawing));
        }
    }
    return drawings;
}

void ListedDrawings::clear() {
    kept_.clear();
    last_read_.reset();
}

}  // namespace lumiplot::shell
