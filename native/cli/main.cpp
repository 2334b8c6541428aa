// lumiplot-trace: the desktop application's conversion, from the command line.
#include <cstdio>

#include "cli/batch.hpp"
#include "cli/options.hpp"
#include "engine/conversion/vectorize.hpp"

namespace {

int trace_to_standard_output(const std::string& image) {
    const auto svg = lumiplot::vectorize(image);
    if (!svg) {
        std::fprintf(stderr, "lumiplot-trace: %s: %s%s", image.c_str(), svg.error().c_str(),
                     svg.error().ends_with('\n') ? "" : "\n");
        return 1;
    }
    std::fwrite(svg->data(), 1, svg->size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = lumiplot::cli::parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "lumiplot-trace: %s\n%s", options.error().c_str(),
                     lumiplot::cli::usage_text);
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
    if (options->output_directory) {
        return lumiplot::cli::run_batch(*options, stderr);
    }
    return trace_to_standard_output(options->images.front());
}
