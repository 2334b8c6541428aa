#include "shell/drawing_summary.hpp"

#include "engine/common/ascii.hpp"
#include "engine/common/mapped_text.hpp"
#include "engine/render/render_drawing.hpp"

namespace lumiplot::shell {

namespace {

std::optional<nlohmann::json> summary_of(const DrawingFacts& facts, std::size_t paths,
                                         std::size_t length) {
    return nlohmann::json{
        {"paths", paths}, {"length", length}, {"width", facts.width}, {"height", facts.height}};
}

constexpr std::string_view path_tag = "<path";

}  // namespace

// The text's length as the page counts it, in UTF-16 code units: one for every character, two
// for those beyond the first plane.
std::size_t utf16_length(std::string_view text) {
    if (is_ascii(text)) {
        return text.size();
    }
    std::size_t length = 0;
    for (const char byte : text) {
        const auto unit = static_cast<unsigned char>(byte);
        length += (unit & 0xC0) != 0x80 ? 1 : 0;
        length += unit >= 0xF0 ? 1 : 0;
    }
    return length;
}

// What the page shows of a drawing it does not hold: the figures of its statistics line, as the
// page counts them in the text, and its own size.
std::optional<nlohmann::json> drawing_summary(const std::string& svg) {
    const auto facts = drawing_facts(svg);
    if (!facts) {
        return std::nullopt;
    }
    std::size_t paths = 0;
    for (auto at = svg.find(path_tag); at != std::string::npos;
         at = svg.find(path_tag, at + path_tag.size())) {
        ++paths;
    }
    return summary_of(*facts, paths, utf16_length(svg));
}

// The same of a drawing in its file, read a piece at a time and given back behind: the text can
// be tens of megabytes.
std::optional<nlohmann::json> drawing_summary(const DrawingFile& drawing) {
    const auto mapped = MappedText::map(drawing.file.get(), drawing.offset, drawing.length);
    if (!mapped || mapped->text().empty()) {
        return std::nullopt;
    }
    const std::string_view svg = mapped->text();
    const auto give_back = [&mapped](std::string_view text) { mapped->give_back(text); };
    const auto facts = drawing_facts(svg, give_back);
    if (!facts) {
        return std::nullopt;
    }
    std::size_t paths = 0;
    std::size_t length = 0;
    for (std::size_t at = 0; at < svg.size(); at += passed_text_step) {
        const std::string_view step = svg.substr(at, passed_text_step);
        // Tags that start in this step, though they end in the next.
        const std::string_view searched = svg.substr(at, step.size() + path_tag.size() - 1);
        for (auto found = searched.find(path_tag); found != std::string_view::npos;
             found = searched.find(path_tag, found + path_tag.size())) {
            ++paths;
        }
        length += utf16_length(step);
        mapped->give_back(step);
    }
    return summary_of(*facts, paths, length);
}

}  // namespace lumiplot::shell
