#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversion/drawing_file.hpp"

namespace lumiplot::shell {

// A drawing and the image it was traced from. The text is shared, not copied: it can be
// hundreds of megabytes.
struct Drawing {
    std::string source;
    std::shared_ptr<const std::string> svg;
};

// A drawing put aside. A list of hundreds of photos would hold gigabytes, and one drawing can
// be tens of megabytes, so it waits in a file of its own that has no name and is read back when
// asked for; where no such file can be made, it stays in memory. Made on the converting thread,
// where writing it holds nothing up.
struct ParkedDrawing {
    std::string source;
    std::shared_ptr<const std::string> svg;  // held in memory, or
    std::optional<DrawingFile> file;         // waiting in a file

    // Writes the text into a file; keeps it in memory where that fails.
    static ParkedDrawing park(Drawing drawing);
    // The text, read back where it waits in a file; none when it cannot be read.
    std::optional<Drawing> read() const;
};

// The drawings of the list the page shows, by their place in it; one list at a time, numbered
// upwards by the page. The page asks for a list's conversions before it tells that it shows the
// list, and a small image's drawing can come back in between: a list's drawings are kept from
// the first that arrives, until the page gives the list up.
class ListedDrawings {
  public:
    // A drawing of a newer list replaces the older list's; one of an older list, or of a list
    // given up, is dropped.
    void keep(std::int64_t list, std::int64_t item, ParkedDrawing drawing);
    std::optional<Drawing> find(std::int64_t list, std::int64_t item) const;
    // Every drawing of the list, in its order.
    std::vector<Drawing> all(std::int64_t list) const;
    void clear();
    // The page no longer shows the list nor any before it: their drawings go, now and as they
    // come.
    void give_up(std::int64_t list);
    // A new page, which numbers its lists anew.
    void start_over();
    std::int64_t list() const { return list_; }
    bool holds(std::int64_t list) const { return list == list_ && !kept_.empty(); }

  private:
    std::optional<Drawing> read_back(std::int64_t item, const ParkedDrawing& kept) const;

    std::int64_t list_ = -1;
    std::int64_t given_up_ = -1;
    std::map<std::int64_t, ParkedDrawing> kept_;
    // The drawing read last, which the page asks for again and again (its pictures at each size).
    mutable std::optional<std::pair<std::int64_t, Drawing>> last_read_;
};

}  // namespace lumiplot::shell
