#include "app/commands.hpp"

#include <utility>

#include "app/router.hpp"
#include "engine/conversion/vectorize.hpp"

namespace lumiplot {

Status copy_to_clipboard(shell::ApplicationContext& context, std::string text) {
    return context.clipboard().write_text(std::move(text));
}

void run_vectorize(shell::CommandCall call, std::stop_token stop) {
    const auto path = string_argument(call, "vectorize", "path");
    if (!path) {
        call.reply.reject(path.error());
        return;
    }
    auto svg = vectorize(*path, stop, {}, call.reply.watch());
    if (!svg) {
        call.reply.reject(std::move(svg).error());
        return;
    }
    // A cancel still counts while the drawing is on its way to the page.
    call.reply.resolve_unless_stopped(std::move(*svg), std::move(stop),
                                      std::string(conversion_cancelled));
}

WorkerPool& conversion_workers() {
    static auto* const pool = new WorkerPool(worker_count_per_core());
    return *pool;
}

}  // namespace lumiplot
