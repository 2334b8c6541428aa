#pragma once

#include <optional>
#include <vector>

#include "app/conversion_request.hpp"
#include "shell/listed_drawings.hpp"
#include "shell/page_state.hpp"

namespace lumiplot::shell {

// The drawings the window holds for the page: the last conversion's, on its way to the page or
// shown, and those of the list, for File › Save As and Save All, the copy and the pictures.
// What is shown is read from the page's state.
class DrawingStore {
  public:
    // A conversion's result, on its way to the page. A drop while the image traced made it the
    // first image of a list: its drawing is the list's, whether the page told of the list before
    // the drawing came or tells after.
    void keep(ParkedDrawing drawing, const PageStateMirror& page);
    // A listed image's drawing, kept with its list's until the page gives the list up, though
    // the page has not yet told that it shows the list.
    void keep(ListedImage listed, ParkedDrawing drawing);
    // The page showed another state: the lists it no longer shows are given up, and the drawing
    // of one image once it is no longer shown.
    void follow(const PageStateMirror& page, const PageStateMirror::Change& change);
    // A new page, which numbers its lists anew.
    void start_over() { listed_.start_over(); }

    // The drawing the page was last given.
    std::optional<Drawing> single() const;
    std::optional<Drawing> listed(ListedImage listed) const;
    // The shown drawing: the result, or the list's chosen image's.
    std::optional<Drawing> shown(const PageStateMirror& page) const;
    // Whether there is one, without reading it.
    bool shows_one(const PageStateMirror& page) const;
    // The drawings of the images traced so far in the list the page shows, in the list's order;
    // none when the page shows no list.
    std::vector<Drawing> of_shown_list(const PageStateMirror& page) const;
    // Whether it holds one: cheap, where of_shown_list reads them all.
    bool holds_shown_list(const PageStateMirror& page) const;

  private:
    // Read back when asked for: the text can be tens of megabytes.
    std::optional<ParkedDrawing> single_;
    // It came while the page, as last told, traced it.
    bool single_while_traced_ = false;
    ListedDrawings listed_;
};

}  // namespace lumiplot::shell
