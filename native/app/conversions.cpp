#include "app/conversions.hpp"

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <utility>

#include "app/page_trace_options.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/tracer/tracer_memory.hpp"
#include "shell/arguments.hpp"
#include "shell/page_paths.hpp"

namespace lumiplot {

namespace {

// The conversions submitted since the last cancel share one stop source; a cancel stops them
// all and leaves a fresh source to those that follow.
class ConversionStop {
  public:
    std::stop_token token() {
        const std::lock_guard lock(mutex_);
        return source_.get_token();
    }

    void cancel() {
        std::stop_source stopped;
        {
            const std::lock_guard lock(mutex_);
            stopped = std::exchange(source_, std::stop_source());
        }
        // Outside the lock: the stop kills running tracers, under a lock of their own.
        stopped.request_stop();
    }

  private:
    std::mutex mutex_;
    std::stop_source source_;
};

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
ConversionStop& conversion_stop() {
    static auto* const stop = new ConversionStop;
    return *stop;
}

ListMemory& list_memory() {
    static auto* const memory = new ListMemory;
    return *memory;
}

// One image alone takes its ceiling as it starts; an image of a list its share of the list's.
TracerMemory memory_of(const ConversionRequest& request) {
    if (!request.listed || request.list_size < 1) {
        return {};
    }
    return list_memory().share_for(request.listed->list, request.list_size);
}

// A cancel still counts while the drawing is on its way to the page.
template <class Drawing>
void reply_with(shell::ReplyChannel& reply, Result<Drawing> drawing, std::stop_token stop) {
    if (!drawing) {
        const FailureKind kind = failure_kind(drawing.error());
        reply.reject(std::move(drawing).error(), kind);
        return;
    }
    reply.resolve_unless_stopped(std::move(*drawing), std::move(stop),
                                 std::string(conversion_cancelled));
}

void convert(const ConversionRequest& request, shell::ReplyChannel& reply, std::stop_token stop) {
    // A caller that shows the drawing's summary gets it in its file: the text can be tens of
    // megabytes, which it need not hold.
    if (request.reply == ConversionRequest::Reply::summary) {
        reply_with(reply,
                   vectorize_to_file(request.path, stop, memory_of(request), reply.watch(),
                                     request.options),
                   stop);
        return;
    }
    reply_with(reply,
               vectorize(request.path, stop, memory_of(request), reply.watch(), request.options),
               stop);
}

}  // namespace

Result<ConversionRequest> parse_conversion_request(std::string_view command,
                                                   const nlohmann::json& arguments) {
    ConversionRequest request;
    request.path =
        shell::path_from_page(LUMIPLOT_TRY(shell::string_member(arguments, command, "path")));
    const auto reply = arguments.is_object() ? arguments.find("reply") : arguments.end();
    if (reply != arguments.end() && *reply == "summary") {
        request.reply = ConversionRequest::Reply::summary;
    }
    const auto list = shell::integer_member(arguments, "list");
    const auto item = shell::integer_member(arguments, "item");
    if (list && item) {
        request.listed = ListedImage{*list, *item};
    }
    const auto images = shell::integer_member(arguments, "images");
    if (list && images && *images >= 1) {
        request.list_size = static_cast<std::uint64_t>(*images);
    }
    // Refused here, in lumiplot-trace's words, so that nothing unknown or out of range reaches
    // the tracer; none: the fixed conversion.
    const auto options = arguments.is_object() ? arguments.find("options") : arguments.end();
    if (options != arguments.end()) {
        request.options = LUMIPLOT_TRY(trace_options_from_page(*options));
    }
    return request;
}

void start_conversion(shell::CommandCall call) {
    auto request = parse_conversion_request(call.name, call.arguments);
    // A call that converts nothing replies from the pool too, as every conversion call does.
    if (!request) {
        conversion_workers().submit(
            [reply = std::move(call.reply), message = std::move(request).error()]() mutable {
                reply.reject(std::move(message));
            });
        return;
    }
    call.reply.conversion_starts(*request);
    conversion_workers().submit(
        [request = std::move(*request), reply = std::move(call.reply),
         stop = conversion_stop().token()]() mutable { convert(request, reply, std::move(stop)); });
}

void cancel_conversions() {
    conversion_stop().cancel();
}

WorkerPool& conversion_workers() {
    static auto* const pool = new WorkerPool(worker_count_per_core());
    return *pool;
}

}  // namespace lumiplot
