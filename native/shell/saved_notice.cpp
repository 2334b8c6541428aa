/*
 * Builds the notice for a finished save: an empty list gives no notice; otherwise the first path
 * supplies the folder, and the number of paths decides between naming the file and counting
 * drawings.
 */
#include "shell/saved_notice.hpp"

#include <filesystem>

namespace lumiplot::shell {

namespace {

std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name has no parent: a.svg gives ".", while out/a.svg gives "out".
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::optional<Notice> saved(std::span<const std::string> written) {
    if (written.empty()) {
        return std::nullopt;
    }
    const std::string folder = folder_of(written.front());
    const std::string title =
        written.size() == 1
            ? "Saved \u201C" + std::filesystem::path(written.front()).filename().string() + "\u201D"
            : "Saved " + std::to_string(written.size()) + " drawings";
    return Notice{title, "in " + folder, NoticeTone::calm, folder};
}

}  // namespace lumiplot::shell
