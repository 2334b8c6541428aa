// lumiplot-trace: the desktop application's conversion, from the command line.
#include <cerrno>
#include <cstdio>

#include "cli/batch.hpp"
#include "cli/conversion_bar.hpp"
#include "cli/options.hpp"
#include "cli/stop_signals.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/conversion/workspace.hpp"

namespace {

// Only the SVG goes to standard output; the bar and the failures go to standard error, so the
// output can be redirected or piped.
int trace_to_standard_output(const std::string& image, lumiplot::TracerMemory memory,
                             const lumiplot::TraceOptions& trace) {
    lumiplot::cli::ConversionBar bar(stderr);
    const auto svg = lumiplot::vectorize(image, {}, memory, bar.watch(), trace);
    // Before anything else is printed, so that a message does not land on the bar's line.
    bar.finish();
    if (!svg) {
        lumiplot::cli::wait_if_stopping();
        std::fprintf(stderr, "lumiplot-trace: %s: %s%s", image.c_str(), svg.error().c_str(),
                     svg.error().ends_with('\n') ? "" : "\n");
        return 1;
    }
    // Output is buffered, so a full disk or closed pipe may show only at fflush, which is why its
    // result counts too. The chain ends at the first call that fails, leaving that call's errno
    // for the test below.
    const bool written = std::fwrite(svg->data(), 1, svg->size(), stdout) == svg->size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written && errno == EPIPE) {
        lumiplot::cli::stop_for_broken_pipe();
    }
    return written ? 0 : 1;
}

void clean_up_after_a_stop() {
    lumiplot::cli::remove_partial_outputs();
    lumiplot::remove_workspaces();
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = lumiplot::cli::parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "lumiplot-trace: %s\n%s", options.error().message.c_str(),
                     options.error().with_usage ? lumiplot::cli::usage_text : "");
        return 2;
    }
    if (options->show_help) {
        std::fputs(lumiplot::cli::usage_text, stdout);
        return 0;
    }
    if (options->show_version) {
        std::printf("lumiplot-trace %s\n", LUMIPLOT_VERSION);
        return 0;
    }
    // Comes before this run begins any conversion of its own.
    lumiplot::remove_stale_workspaces();
    // Set up before the first conversion, so that a stop during one finds the clean-up in place.
    lumiplot::cli::watch_stop_signals(clean_up_after_a_stop);
    // images.front() relies on parse_options, which has refused an empty list, and more than one
    // image without an output directory.
    const int status = options->output_directory
                           ? lumiplot::cli::run_batch(*options, stderr)
                           : trace_to_standard_output(options->images.front(),
                                                      options->memory_limit, options->trace);
    lumiplot::cli::wait_if_stopping();
    return status;
}
