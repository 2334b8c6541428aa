#include "app/router.hpp"

#include <mutex>
#include <stop_token>
#include <utility>

#include "app/commands.hpp"
#include "app/trace_option_commands.hpp"
#include "shell/arguments.hpp"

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

// Never destroyed: conversions may still run on the pool's threads while the process exits.
ConversionStop& conversion_stop() {
    static auto* const stop = new ConversionStop;
    return *stop;
}

void copy_to_clipboard_command(shell::CommandCall call) {
    shell::ApplicationContext& context = call.window->context();
    auto svg = string_argument(call, "copy_to_clipboard", "svg");
    if (!svg) {
        call.reply.reject(svg.error());
        return;
    }
    const auto copied = copy_to_clipboard(context, std::move(*svg));
    if (!copied) {
        call.reply.reject(copied.error());
        return;
    }
    call.reply.resolve(nullptr);
}

}  // namespace

Result<std::string> string_argument(const shell::CommandCall& call, std::string_view command,
                                    std::string_view key) {
    return shell::string_member(call.arguments, command, key);
}

void route_command(shell::CommandCall call) {
    if (call.name == "copy_to_clipboard") {
        copy_to_clipboard_command(std::move(call));
    } else if (call.name == "vectorize") {
        conversion_workers().submit(
            [call = std::move(call), stop = conversion_stop().token()]() mutable {
                run_vectorize(std::move(call), std::move(stop));
            });
    } else if (call.name == "cancel_conversions") {
        cancel_conversions_command(std::move(call));
    } else if (call.name == "trace_options") {
        remembered_trace_options(std::move(call));
    } else if (call.name == "remember_trace_options") {
        remember_trace_options(std::move(call));
    } else {
        call.reply.reject("command " + call.name + " not found");
    }
}

void cancel_conversions() {
    conversion_stop().cancel();
}

}  // namespace lumiplot
