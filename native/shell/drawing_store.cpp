#include "shell/drawing_store.hpp"

namespace lumiplot::shell {

void DrawingStore::keep(ListedImage listed, ParkedDrawing drawing) {
    listed_.keep(listed.list, listed.item, std::move(drawing));
}

void DrawingStore::keep(ParkedDrawing drawing, const PageStateMirror& page) {
    if (page.state() == PageState::list && page.list()) {
        listed_.keep(page.list()->list, 0, std::move(drawing));
        return;
    }
    single_ = std::move(drawing);
    single_while_traced_ = page.state() == PageState::processing;
}

// Lists are numbered upwards: the one shown gives up those before it, and leaving a list gives
// it up. A newer list's drawings may be here already.
void DrawingStore::follow(const PageStateMirror& page, const PageStateMirror::Change& change) {
    if (change.before == PageState::processing && page.list() && single_ && single_while_traced_) {
        listed_.keep(page.list()->list, 0, std::move(*single_));
        single_.reset();
    }
    if (page.state() != PageState::processing) {
        single_while_traced_ = false;
    }
    // A drawing no longer shown, or given up, is let go: its file, which can be tens of
    // megabytes on the temporary disk, is closed and unmapped now, not at the next one.
    if (page.state() == PageState::empty ||
        (change.before == PageState::result && page.state() != PageState::result)) {
        single_.reset();
    }
    if (page.list()) {
        listed_.give_up(page.list()->list - 1);
    }
    if (change.left) {
        listed_.give_up(change.left->list);
    }
}

std::optional<Drawing> DrawingStore::single() const {
    return single_ ? single_->read() : std::nullopt;
}

std::optional<Drawing> DrawingStore::listed(ListedImage listed) const {
    return listed_.find(listed.list, listed.item);
}

std::optional<Drawing> DrawingStore::shown(const PageStateMirror& page) const {
    const auto& list = page.list();
    if (page.state() == PageState::list && list && list->chosen) {
        if (auto drawing = listed({list->list, *list->chosen})) {
            return drawing;
        }
    }
    if (page.state() != PageState::result) {
        return std::nullopt;
    }
    return single();
}

bool DrawingStore::shows_one(const PageStateMirror& page) const {
    if (page.state() == PageState::result) {
        return single_.has_value();
    }
    return shown(page).has_value();
}

std::vector<Drawing> DrawingStore::of_shown_list(const PageStateMirror& page) const {
    if (page.state() != PageState::list || !page.list()) {
        return {};
    }
    return listed_.all(page.list()->list);
}

bool DrawingStore::holds_shown_list(const PageStateMirror& page) const {
    return page.state() == PageState::list && page.list() && listed_.holds(page.list()->list);
}

}  // namespace lumiplot::shell
