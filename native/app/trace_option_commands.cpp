/*
 * Connects the page's option commands to the settings file and to the running conversions, each
 * path ending in one reply.
 */
#include "app/trace_option_commands.hpp"

#include <utility>

#include "app/conversions.hpp"
#include "app/page_trace_options.hpp"
#include "app/trace_settings.hpp"

namespace lumiplot {

void remembered_trace_options(shell::CommandCall call) {
    call.reply.resolve(page_trace_options(read_trace_settings()));
}

void remember_trace_options(shell::CommandCall call) {
    // A call without `options` yields a JSON null here, which trace_options_from_page refuses
    // because it is not an object.
    const auto given = call.arguments.is_object() && call.arguments.contains("options")
                           ? call.arguments.at("options")
                           : nlohmann::json();
    const auto options = trace_options_from_page(given);
    if (!options) {
        call.reply.reject(options.error());
        return;
    }
    // Reached only with options that parsed in full, so a refused call leaves the file untouched.
    const auto written = write_trace_settings(*options);
    if (!written) {
        call.reply.reject(written.error());
        return;
    }
    call.reply.resolve(nullptr);
}

void cancel_conversions_command(shell::CommandCall call) {
    cancel_conversions();
    call.reply.resolve(nullptr);
}

}  // namespace lumiplot
