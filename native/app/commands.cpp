#include "app/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "app/page_trace_options.hpp"
#include "app/router.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/tracer/tracer_memory.hpp"
#include "shell/arguments.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot {

Status copy_to_clipboard(shell::ApplicationContext& context, std::string text) {
    return context.clipboard().write_text(std::move(text));
}

namespace {

// The conversions of one list share the memory as the command line's batch shares it: each of
// the tracers running at once gets an equal share of what the first of them found available,
// fixed for the whole list.
class ListMemory {
  public:
    TracerMemory share_for(std::int64_t list, std::uint64_t images) {
        const std::lock_guard lock(mutex_);
        if (list != list_) {
            list_ = list;
            const auto tracers = std::clamp<std::uint64_t>(images, 1, worker_count_per_core());
            share_ = default_tracer_memory(static_cast<unsigned>(tracers));
        }
        return share_;
    }

  private:
    std::mutex mutex_;
    std::optional<std::int64_t> list_;
    TracerMemory share_;
};

// Never destroyed: conversions may still run on the pool's threads while the process exits.
ListMemory& list_memory() {
    static auto* const memory = new ListMemory;
    return *memory;
}

// One image alone takes its ceiling as it starts; an image of a list (`list`, with `images` in
// it) its share of the list's.
TracerMemory memory_of(const shell::CommandCall& call) {
    const auto list = shell::integer_member(call.arguments, "list");
    const auto images = shell::integer_member(call.arguments, "images");
    if (!list || !images || *images < 1) {
        return {};
    }
    return list_memory().share_for(*list, static_cast<std::uint64_t>(*images));
}

// The call's `options`; the defaults where it sends none.
Result<TraceOptions> tracing_options_of(const shell::CommandCall& call) {
    const auto options = call.arguments.find("options");
    if (!call.arguments.is_object() || options == call.arguments.end()) {
        return TraceOptions{};
    }
    return trace_options_from_page(*options);
}

}  // namespace

// A cancel still counts while the drawing is on its way to the page.
template <class Drawing>
void reply_with(shell::ReplyChannel& reply, Result<Drawing> drawing, std::stop_token stop) {
    if (!drawing) {
        reply.reject(std::move(drawing).error());
        return;
    }
    reply.resolve_unless_stopped(std::move(*drawing), std::move(stop),
                                 std::string(conversion_cancelled));
}

void run_vectorize(shell::CommandCall call, std::stop_token stop) {
    const auto page_path = string_argument(call, "vectorize", "path");
    if (!page_path) {
        call.reply.reject(page_path.error());
        return;
    }
    const auto options = tracing_options_of(call);
    if (!options) {
        call.reply.reject(options.error());
        return;
    }
    const std::string path = shell::path_from_page(*page_path);
    // A caller that shows the drawing's summary gets it in its file: the text can be tens of
    // megabytes, which it need not hold.
    const auto reply = call.arguments.find("reply");
    if (reply != call.arguments.end() && *reply == "summary") {
        reply_with(call.reply,
                   vectorize_to_file(path, stop, memory_of(call), call.reply.watch(), *options),
                   stop);
        return;
    }
    reply_with(call.reply, vectorize(path, stop, memory_of(call), call.reply.watch(), *options),
               stop);
}

WorkerPool& conversion_workers() {
    static auto* const pool = new WorkerPool(worker_count_per_core());
    return *pool;
}

}  // namespace lumiplot
