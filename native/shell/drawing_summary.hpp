#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/conversion/drawing_file.hpp"

namespace lumiplot::shell {

// What the page shows of a drawing it does not hold: { paths, length, width, height }, the
// figures of its statistics line as the page counts them in the text (path elements, length in
// UTF-16 code units) and its own size in CSS pixels; none where the pictures cannot draw it.
std::optional<nlohmann::json> drawing_summary(const std::string& svg);
// The same of a drawing in its file, read a piece at a time and given back behind: the text can
// be tens of megabytes.
std::optional<nlohmann::json> drawing_summary(const DrawingFile& drawing);

// The text's length as the page counts it, in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

}  // namespace lumiplot::shell
