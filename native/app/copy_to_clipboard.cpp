/*
 * Writes the call's "svg" text to the clipboard and replies once: null, or the failing step's
 * error.
 */
#include "app/copy_to_clipboard.hpp"

#include <utility>

#include "shell/arguments.hpp"

namespace lumiplot {

void copy_to_clipboard(shell::CommandCall call) {
    auto svg = shell::string_member(call.arguments, "copy_to_clipboard", "svg");
    // Rejected before the clipboard is touched, so it keeps what it held.
    if (!svg) {
        call.reply.reject(svg.error());
        return;
    }
    const Status copied = call.window->context().clipboard().write_text(std::move(*svg));
    if (!copied) {
        call.reply.reject(copied.error());
        return;
    }
    call.reply.resolve(nullptr);
}

}  // namespace lumiplot
