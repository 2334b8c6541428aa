#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "engine/common/result.hpp"
#include "engine/render/coverage_accumulator.hpp"

namespace lumiplot {

// Told of each part of the text that a reader is done with in this pass, so that a caller whose
// text is mapped from a file can give those pages back (MappedText); may be empty.
using PassedText = std::function<void(std::string_view)>;

// How much a reader reads before it tells of it.
inline constexpr std::size_t passed_text_step = std::size_t{1} << 20;

// The failure of a render stopped through its token, which the path data's reader heeds.
inline constexpr std::string_view render_cancelled = "Rendering cancelled";

// The first place of the character from the position on, or npos; the search tells of each
// step it passes over: a search through tens of megabytes of path data.
std::size_t find_telling(std::string_view text, char wanted, std::size_t from,
                         const PassedText& passed);

// x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The transform that applies inner first, then outer.
Affine compose(const Affine& outer, const Affine& inner);

// Accumulates the outline that SVG path data draws (every command but the arcs), mapped to
// device pixels by to_device; curves become lines no further than a fifth of a pixel from
// them. Fails on the first error in the data, as on a stop through the token. What it has read
// is told of as passed as it goes, and the rest once it is read whole.
Status accumulate_path_data(std::string_view data, const Affine& to_device,
                            CoverageAccumulator& into, const std::stop_token& stop,
                            const PassedText& passed = {});

// The data cut into at most count pieces, each but the first starting at an absolute moveto:
// the pieces draw, independently, what the whole draws.
// What the search for them passes over is told of as passed.
std::vector<std::string_view> path_data_chunks(std::string_view data, std::size_t count,
                                               const PassedText& passed = {});

// Fails when the data holds a character that no drawable path data holds (arcs, markup,
// entities): a quick check that does not parse.
Status check_path_characters(std::string_view data, const PassedText& passed = {});

}  // namespace lumiplot
