#include "engine/tracer/potrace_progress.hpp"

#include <utility>

namespace lumiplot {

namespace {

constexpr int marks_in_full_bar = 40;
// A name longer than this is no bar's label: potrace shortens the name it shows.
constexpr std::size_t longest_label = 256;

}  // namespace

PotraceProgressReader::PotraceProgressReader(std::function<void(double)> progress)
    : progress_(std::move(progress)) {}

std::string PotraceProgressReader::take(std::string_view piece) {
    std::string message;
    if (piece.empty() && part_ == Part::name) {
        message = std::exchange(name_, {});
        part_ = Part::message;
    }
    for (const char c : piece) {
        read(c, message);
    }
    return message;
}

void PotraceProgressReader::read(char c, std::string& message) {
    switch (part_) {
        case Part::name:
            // The bar starts at a "|" after the padding spaces; a line ends a message that came
            // before any bar (an unreadable file).
            if (c == '|' && name_.ends_with(' ')) {
                name_.clear();
                part_ = Part::bar;
            } else if (c == '\n' || name_.size() >= longest_label) {
                message = std::exchange(name_, {}) + c;
                part_ = Part::message;
            } else {
                name_ += c;
            }
            return;
        case Part::bar:
            if (c == '=') {
                ++marks_;
                if (progress_) {
                    progress_(std::min(1.0, static_cast<double>(marks_) / marks_in_full_bar));
                }
            } else if (c == '|') {
                part_ = Part::closing;
            } else {
                message += c;
                part_ = Part::message;
            }
            return;
        case Part::closing:
            if (c == '\n') {
                part_ = Part::message;
            }
            return;
        case Part::message:
            message += c;
            return;
    }
}

}  // namespace lumiplot
