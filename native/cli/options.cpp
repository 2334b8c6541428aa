/*
 * Turns the command line into Options, or into a failure whose text main prints above usage_text.
 * The getopt_long loop collects the options, with parse_jobs and parse_memory_limit checking the
 * numeric values, and what remains becomes the image list. Rules that span several arguments are
 * checked last, once everything is known.
 */
#include "cli/options.hpp"

#include <getopt.h>

#include <charconv>

#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot::cli {

const char* const usage_text =
    "Usage: lumiplot-trace [-m SIZE] IMAGE\n"
    "       lumiplot-trace -o DIR [-j N] [-m SIZE] IMAGE...\n"
    "\n"
    "Traces raster images into SVG: each image is turned the way image viewers show it (by the\n"
    "orientation its file records), enlarged three times with Lanczos-3 and traced with potrace.\n"
    "\n"
    "With one IMAGE and no -o, the SVG is printed on standard output.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR  write DIR/NAME.svg for every IMAGE (DIR is created if needed)\n"
    "  -j, --jobs N      convert N images at a time (default: one per processor core)\n"
    "  -m, --memory-limit SIZE\n"
    "                    the most memory the tracing may take, shared by the N at a time;\n"
    "                    SIZE in bytes or with K, M or G, such as 512M (default: what the\n"
    "                    system has available, less a reserve for the rest of the desktop)\n"
    "  -h, --help        print this help and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Formats: png apng jpg jpeg jfif gif webp pbm pgm ppm pnm pam tif tiff tga dds bmp ico\n"
    "hdr exr ff avif qoi, chosen by the file's extension.\n"
    "Exit status: 0 when every image was traced, 1 when any failed, 2 on a usage error.\n"
    "Stopped by Ctrl+C or another signal, it removes its temporary and partial files first.\n";

namespace {

// Accepts plain digits only: from_chars takes no leading space or sign for an unsigned value and
// reports overflow as an error. For "4x" it stops at the x, so end falls short of the text and the
// value is refused. 0 is refused too, because in Options it means that no number was given.
Result<unsigned> parse_jobs(const char* text) {
    unsigned jobs = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), jobs);
    if (error != std::errc{} || end != view.data() + view.size() || jobs == 0) {
        return failure("invalid number of jobs '" + std::string(view) +
                       "': expected a whole number from 1 up");
    }
    return jobs;
}

// potrace cannot even load its libraries in less.
constexpr std::uint64_t least_memory_limit = std::uint64_t{16} << 20;

Result<std::uint64_t> parse_memory_limit(const char* text) {
    const auto size = parse_memory_size(text);
    // The limit itself is accepted: 16 << 20 is 16777216 bytes, and one byte less fails with the
    // same text as an unreadable size.
    if (!size || *size < least_memory_limit) {
        return failure("invalid memory limit '" + std::string(text) +
                       "': expected a size of 16M or more, such as 512M or 2G");
    }
    return *size;
}

}  // namespace

Result<Options> parse_options(int argc, char** argv) {
    // Long names map to the short letters, so one switch serves both. The row of nulls ends the
    // table for getopt_long.
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"memory-limit", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // Keeps getopt from printing messages of its own; the failures returned here carry the text.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':' and not as '?', which keeps the
        // two failures apart.
        const int option = getopt_long(argc, argv, ":o:j:m:hV", long_options, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 'o':
                options.output_directory = optarg;
                break;
            case 'j':
                options.jobs = LUMIPLOT_TRY(parse_jobs(optarg));
                break;
            case 'm':
                options.memory_limit = LUMIPLOT_TRY(parse_memory_limit(optarg));
                break;
            case 'h':
                options.show_help = true;
                break;
            case 'V':
                options.show_version = true;
                break;
            case ':':
                // A value can only be missing at the end of the command line, so the argument just
                // passed is the option itself.
                return failure(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                return failure(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    options.images.assign(argv + optind, argv + argc);
    // Returns before the image checks, so that -h or -V works with no image.
    if (options.show_help || options.show_version) {
        return options;
    }
    if (options.images.empty()) {
        return failure("no image given");
    }
    if (!options.output_directory && options.images.size() > 1) {
        return failure("several images need an output directory (-o DIR)");
    }
    return options;
}

}  // namespace lumiplot::cli
