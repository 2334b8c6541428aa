/*
 * Keeps the drawings of one numbered list, parked in files or in memory, and hands them out by
 * their place. A drawing comes in through park and keep and goes out through find or all, which
 * both use read_back. What is accepted depends on two numbers, the list held and the highest one
 * given up, and only start_over lowers them.
 */
#include "shell/listed_drawings.hpp"

#include <algorithm>

namespace lumiplot::shell {

// The drawing's svg must not be null, as it is read here. The result has either file or svg set,
// which read relies on.
ParkedDrawing ParkedDrawing::park(Drawing drawing) {
    ParkedDrawing parked{std::move(drawing.source), nullptr, std::nullopt};
    if (auto file = nameless_drawing_file(*drawing.svg)) {
        parked.file = std::move(*file);
    } else {
        parked.svg = std::move(drawing.svg);
    }
    return parked;
}

std::optional<Drawing> ParkedDrawing::read() const {
    if (svg) {
        return Drawing{source, svg};
    }
    if (!file) {
        return std::nullopt;
    }
    // Out of memory for it, the drawing is as good as gone: no exception leaves the window.
    auto text = read_drawing_text(*file);
    if (!text) {
        return std::nullopt;
    }
    return Drawing{source, std::make_shared<const std::string>(std::move(*text))};
}

void ListedDrawings::keep(std::int64_t list, std::int64_t item, ParkedDrawing drawing) {
    // With list 4 held and 5 given up, a drawing of list 5 is dropped, and one of list 6 empties
    // the store and makes 6 the list held.
    if (list < list_ || list <= given_up_) {
        return;
    }
    if (list > list_) {
        clear();
        list_ = list;
    }
    kept_.insert_or_assign(item, std::move(drawing));
    // The copy read earlier belongs to the drawing just replaced and would otherwise still be
    // served.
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
    // A drawing in memory costs nothing to fetch, so it does not push out the one remembered from
    // a file.
    if (kept.svg) {
        return kept.read();
    }
    if (last_read_ && last_read_->first == item) {
        return last_read_->second;
    }
    auto drawing = kept.read();
    // A failed read is not remembered, so the next request tries the file again.
    if (drawing) {
        last_read_.emplace(item, *drawing);
    }
    return drawing;
}

std::vector<Drawing> ListedDrawings::all(std::int64_t list) const {
    std::vector<Drawing> drawings;
    if (list != list_) {
        return drawings;
    }
    for (const auto& [item, kept] : kept_) {
        // A drawing that cannot be read is left out, so the result can be shorter than the list.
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

void ListedDrawings::give_up(std::int64_t list) {
    given_up_ = std::max(given_up_, list);
    if (list_ <= given_up_) {
        clear();
    }
}

void ListedDrawings::start_over() {
    clear();
    // Below any list number from 0 up, so that a new page's list 0 passes both tests in keep.
    list_ = -1;
    given_up_ = -1;
}

}  // namespace lumiplot::shell
