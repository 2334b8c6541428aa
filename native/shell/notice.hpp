#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/conversion/conversion_failure.hpp"
#include "shell/page_formats.hpp"

// What the window says beside the page when something that reached it is not traced.
namespace lumiplot::shell {

// How the bar shows a notice: an alert of what went wrong, or calm news of what was done.
enum class NoticeTone { alert, calm };

// A title line that names what went wrong, and the cause below it in the words of whoever
// failed (the conversion, the system); empty where the title says it all. Calm news says what
// was done in the title and where below it, and may offer the folder it was done in.
struct Notice {
    std::string title;
    std::string cause;
    NoticeTone tone = NoticeTone::alert;
    // A folder the notice offers to open, or empty.
    std::string folder = {};

    bool operator==(const Notice&) const = default;
};

// Files that reach the window together (a drop, File › Open, a paste, the command line): the
// page traces one file alone, and lists several, each with what became of it. Nothing to tell
// unless one file comes and the page does not trace it.
std::optional<Notice> refusal_of(std::span<const std::string> paths);

// “NAME” could not be traced, with the conversion's message; where the image could not be
// decoded, the reader's own words say why. Where the file itself could not be read, it is
// unreadable below, as wherever else a file comes from.
Notice conversion_failed(std::string_view path, FailureKind kind, std::string message);

// “NAME” could not be opened, with the cause as the file reader words it (a system error, or
// the refusal of a pipe or a device): the system's description alone, without its number, or
// "Not a regular file".
Notice unreadable(std::string_view path, std::string cause);

// The same two, without the file's name, as a list beside the name shows them: "could not be
// traced" or "could not be opened" as the title, and the cause.
Notice failure_verdict(FailureKind kind, std::string message);
Notice unreadable_verdict(std::string cause);

// A paste of neither an image, a copied image file, nor the path of one.
Notice clipboard_without_image();

}  // namespace lumiplot::shell
