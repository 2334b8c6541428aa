/*
 * Words the notices for files that are not traced. The two verdict functions give the text without
 * a file name, and conversion_failed and unreadable put the quoted name in front through named, so
 * a list and a lone notice use the same words. refusal_of judges a file before any conversion,
 * from its path and whether it is a folder.
 */
#include "shell/notice.hpp"

#include <filesystem>
#include <system_error>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot::shell {

namespace {

// The file's own name, as the user knows it; a path that ends in "/" names its last folder.
std::string_view name_of(std::string_view path) {
    // Trailing slashes go first: "/photos/cats//" becomes "/photos/cats" and then "cats". A path
    // of slashes alone, or an empty one, has no name to cut out and is returned whole.
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) {
        return path;
    }
    path = path.substr(0, end + 1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string quoted_name(std::string_view path) {
    return "\u201C" + displayed_path(name_of(path)) + "\u201D";
}

Notice named(std::string_view path, Notice verdict) {
    verdict.title = quoted_name(path) + " " + verdict.title;
    return verdict;
}

}  // namespace

std::optional<Notice> refusal_of(std::span<const std::string> paths) {
    if (paths.size() != 1 || page_traces(paths.front())) {
        return std::nullopt;
    }
    std::error_code error;
    // With the error code passed in, a path that cannot be examined does not throw; it counts as
    // no folder and gets the wording below.
    if (std::filesystem::is_directory(std::string(paths.front()), error)) {
        return Notice{quoted_name(paths.front()) + " holds no image Lumiplot reads", {}};
    }
    return Notice{quoted_name(paths.front()) + " " + std::string(not_a_page_image), {}};
}

// The image's own failures are worded without the conversion's "Failed to open image: ".
Notice failure_verdict(FailureKind kind, std::string message) {
    if (kind == FailureKind::cannot_open || kind == FailureKind::not_an_image) {
        // Cut by length alone, without a comparison: a message of these two kinds must begin with
        // image_open_failure. It has to go before unreadable_verdict, which compares the whole
        // cause with not_a_regular_file.
        message.erase(0, image_open_failure.size());
    }
    if (kind == FailureKind::cannot_open) {
        return unreadable_verdict(std::move(message));
    }
    return {"could not be traced", std::move(message)};
}

Notice unreadable_verdict(std::string cause) {
    // A cause that is neither a system error nor this refusal is shown as it came.
    if (auto description = system_error_description(cause)) {
        cause = std::move(*description);
    } else if (cause == not_a_regular_file) {
        // As the system words its causes.
        cause = "Not a regular file";
    }
    return {"could not be opened", std::move(cause)};
}

Notice conversion_failed(std::string_view path, FailureKind kind, std::string message) {
    return named(path, failure_verdict(kind, std::move(message)));
}

Notice unreadable(std::string_view path, std::string cause) {
    return named(path, unreadable_verdict(std::move(cause)));
}

Notice clipboard_without_image() {
    return {"The clipboard holds no image", {}};
}

}  // namespace lumiplot::shell
