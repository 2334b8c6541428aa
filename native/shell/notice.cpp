#include "shell/notice.hpp"

#include <algorithm>
#include <array>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "engine/conversion/vectorize.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell {

namespace {

constexpr std::array<std::string_view, 5> page_extensions = {"png", "jpg", "jpeg", "webp", "avif"};

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char letter) {
        return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a')
                                              : static_cast<char>(letter);
    });
    return lower;
}

// The file's own name, as the user knows it; a path that ends in "/" names its last folder.
std::string_view name_of(std::string_view path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        return path;
    }
    path = path.substr(0, end + 1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string quoted(std::string_view path) {
    return "\u201C" + displayed_path(name_of(path)) + "\u201D";
}

Notice named(std::string_view path, Notice verdict) {
    verdict.title = quoted(path) + " " + verdict.title;
    return verdict;
}

// The file itself could not be read (the system says why, or it is a pipe or a device), as
// against what was read not being an image the reader can decode.
bool cannot_be_read(std::string_view reason) {
    return reason == not_a_regular_file || system_error_description(reason).has_value();
}

}  // namespace

bool page_traces(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension =
        lower_case(dot == std::string_view::npos ? path : path.substr(dot + 1));
    return std::ranges::find(page_extensions, extension) != page_extensions.end();
}

std::optional<Notice> refusal_of(std::span<const std::string> paths) {
    if (paths.size() != 1 || page_traces(paths.front())) {
        return std::nullopt;
    }
    return Notice{quoted(paths.front()) + " is not a PNG, JPG, WebP or AVIF image", {}};
}

Notice failure_verdict(std::string message) {
    if (message.starts_with(image_open_failure)) {
        message.erase(0, image_open_failure.size());
        if (cannot_be_read(message)) {
            return unreadable_verdict(std::move(message));
        }
    }
    return {"could not be traced", std::move(message)};
}

Notice unreadable_verdict(std::string cause) {
    if (auto description = system_error_description(cause)) {
        cause = std::move(*description);
    } else if (cause == not_a_regular_file) {
        // As the system words its causes.
        cause = "Not a regular file";
    }
    return {"could not be opened", std::move(cause)};
}

Notice conversion_failed(std::string_view path, std::string message) {
    return named(path, failure_verdict(std::move(message)));
}

Notice unreadable(std::string_view path, std::string cause) {
    return named(path, unreadable_verdict(std::move(cause)));
}

Notice clipboard_without_image() {
    return {"The clipboard holds no image", {}};
}

}  // namespace lumiplot::shell
