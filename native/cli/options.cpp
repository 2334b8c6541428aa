/*
 * Turns the command line into Options, or into a UsageError that says whether the usage text
 * should follow it. General options are handled one by one in a switch, while the tracing options
 * come from the engine's table and are numbered by their place in it, so a new entry there is
 * parsed without a change here. getopt_long keeps its state in globals (optind, optopt, optarg),
 * which the error helpers read right after the call that refused something; nothing may call
 * getopt in between.
 */
#include "cli/options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "engine/conversion/trace_option_values.hpp"
#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot::cli {

// Written by hand, not built from the engine's table: an option, range or default that changes
// there has to be changed in this text too.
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
    "Tracing options, for one image and for every IMAGE (each default is the conversion above):\n"
    "  --threshold LEVEL|auto\n"
    "                    the grey level from 0 to 1 below which the enlarged image is ink\n"
    "                    (default: 0.5); auto chooses it from the image's histogram\n"
    "  --local-threshold\n"
    "                    the cut-off follows the paper's own level around each part of the\n"
    "                    image (the threshold, 0.5 for auto, is then its share of it), for\n"
    "                    scans and photos of pages lit unevenly\n"
    "  --invert          trace the light parts instead of the dark ones\n"
    "  --turdsize N      potrace's: drop specks of up to N pixels of the enlarged image,\n"
    "                    0 to 1000000 (default: 30; 5 in colour)\n"
    "  --alphamax A      potrace's: how round the curves are, from 0 (every corner kept)\n"
    "                    to 1.34 (default: 0.8)\n"
    "  --opttolerance T  potrace's: how far joined curves may stray, 0 to 1 (default: 0.05)\n"
    "  --scale 1|2|3     how many times the image is enlarged before tracing (default: 3;\n"
    "                    1 in colour)\n"
    "  --size traced|image\n"
    "                    the size the drawing declares: the enlarged image's in points\n"
    "                    (traced, the default) or the image's own in CSS pixels (image)\n"
    "  --colors N|auto   trace N colours from 2 to 64, each a layer, or as many as the image\n"
    "                    needs (auto)\n"
    "  --pixels          draw every pixel as an exact square, for pixel art and icons\n"
    "\n"
    "Formats: png apng jpg jpeg jfif gif webp pbm pgm ppm pnm pam tif tiff tga dds bmp ico\n"
    "hdr exr ff avif qoi, chosen by the file's extension.\n"
    "Exit status: 0 when every image was traced, 1 when any failed, 2 on a usage error.\n"
    "Stopped by Ctrl+C or another signal, it removes its temporary and partial files first.\n";

namespace {

// Zero is refused because run_batch reads a job count of 0 as "not given" and uses the number of
// cores.
Result<unsigned> parse_jobs(const char* text) {
    unsigned jobs = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), jobs);
    // The whole text must be used up: `4x` gives 4 but leaves `end` at the x. An empty text, a
    // sign as in `-1` and a number too large for unsigned come back as errors from from_chars.
    if (error != std::errc{} || end != view.data() + view.size() || jobs == 0) {
        return failure("invalid number of jobs '" + std::string(view) +
                       "': expected a whole number from 1 up");
    }
    return jobs;
}

// potrace cannot even load its libraries in less.
constexpr std::uint64_t least_memory_limit = std::uint64_t{16} << 20;

// Text that is no size and a size below 16 << 20 = 16777216 bytes get the same message; exactly
// that many bytes is accepted.
Result<std::uint64_t> parse_memory_limit(const char* text) {
    const auto size = parse_memory_size(text);
    if (!size || *size < least_memory_limit) {
        return failure("invalid memory limit '" + std::string(text) +
                       "': expected a size of 16M or more, such as 512M or 2G");
    }
    return *size;
}

// getopt_long's values for the tracing options: past every character.
constexpr int first_tracing_option = 256;

std::vector<option> long_options() {
    std::vector<option> options{
        {"output", required_argument, nullptr, 'o'},
        {"jobs", required_argument, nullptr, 'j'},
        {"memory-limit", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
    };
    // Numbered in table order from 256, beyond any character, so no tracing option can be taken
    // for a short one. The third name gets 258, and parse_options gets back to it with 258 - 256 =
    // index 2.
    int value = first_tracing_option;
    for (const TraceOptionName& name : trace_option_names()) {
        // getopt_long reads the name as a C string and the table keeps only the pointer, so the
        // names must end in a null character and outlive the table.
        options.push_back({name.name.data(), name.takes_value ? required_argument : no_argument,
                           nullptr, value++});
    }
    // getopt_long has no count to go by; it stops at this entry of zeros.
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// A lone `-` and anything that starts with `--` are not groups.
bool is_short_option_group(const char* argument) {
    return argument[0] == '-' && argument[1] != '-' && argument[1] != '\0';
}

// The argument getopt refused, as given. A short option refused within a group such as
// "-dash.png" leaves optind at the group; one that ended its group, past it.
std::string refused_argument(int argc, char** argv, int refused_short) {
    // For `-dash.png`, refused at the d, optind is still at that argument. For `-x -j4`, refused
    // at the x, optind has moved on to `-j4`, which is a group but holds no x, so the argument
    // before it is the one to quote.
    if (refused_short != 0 && optind < argc && is_short_option_group(argv[optind]) &&
        std::strchr(argv[optind] + 1, refused_short) != nullptr) {
        return argv[optind];
    }
    return argv[optind - 1];
}

UsageError unknown_option(int argc, char** argv) {
    // Tracing options have no short form, so their numbers are replaced by 0, which skips the
    // search in a group. strchr would cut 256 down to the null character and find it at the end of
    // every string.
    const std::string given =
        refused_argument(argc, argv, optopt < first_tracing_option ? optopt : 0);
    // A long option that takes no value, given one.
    if (given.starts_with("--") && given.find('=') != std::string::npos) {
        // For `--invert=yes` the equals sign is at 8, so the 6 characters from 2 on give `invert`.
        const std::string name = given.substr(2, given.find('=') - 2);
        if (const TraceOptionName* found = find_trace_option(name);
            found != nullptr && !found->takes_value) {
            return {"option '--" + name + "' takes no value", true};
        }
    }
    return {"unknown option '" + given + "'", true};
}

}  // namespace

std::expected<Options, UsageError> parse_options(int argc, char** argv) {
    // Built on the first call and kept for later ones.
    static const std::vector<option> options_table = long_options();
    const auto usage_error = [](std::string message) {
        return std::unexpected(UsageError{std::move(message), true});
    };
    Options options;
    // Silences getopt's own messages, as the errors returned from here take their place.
    opterr = 0;
    // Starts after the program's name, also when the function is called again.
    optind = 1;
    for (;;) {
        // Cleared each time, so that unknown_option cannot see a character left from an earlier
        // refusal.
        optopt = 0;
        // The leading colon makes a missing value come back as ':' rather than as the '?' of an
        // unknown option, so the two get different messages.
        const int option = getopt_long(argc, argv, ":o:j:m:hV", options_table.data(), nullptr);
        if (option == -1) {
            break;
        }
        if (option >= first_tracing_option) {
            const std::string_view name = trace_option_names()[option - first_tracing_option].name;
            // optarg is null for an option without a value, and a null pointer cannot be made into
            // text.
            if (const Status set = set_trace_option(options.trace, name, optarg ? optarg : "");
                !set) {
                // Here the message goes out without the usage text, unlike the other errors.
                return std::unexpected(UsageError{set.error(), false});
            }
            continue;
        }
        switch (option) {
            case 'o':
                // Given twice, the later one replaces the earlier, as with the job count and the
                // memory limit.
                options.output_directory = optarg;
                break;
            case 'j': {
                const auto jobs = parse_jobs(optarg);
                if (!jobs) {
                    return usage_error(jobs.error());
                }
                options.jobs = *jobs;
                break;
            }
            case 'm': {
                const auto limit = parse_memory_limit(optarg);
                if (!limit) {
                    return usage_error(limit.error());
                }
                options.memory_limit = *limit;
                break;
            }
            case 'h':
                options.show_help = true;
                break;
            case 'V':
                options.show_version = true;
                break;
            case ':':
                // The option that lacks its value was the last argument, so the one before optind
                // is the one to quote.
                return usage_error("option '" + refused_argument(argc, argv, 0) +
                                   "' needs a value");
            default:
                return std::unexpected(unknown_option(argc, argv));
        }
    }
    // By default getopt_long moves the arguments that are not options to the end, so images may
    // stand among them: `a.png --invert b.png` leaves a.png and b.png from optind on.
    options.images.assign(argv + optind, argv + argc);
    // Returned before the images are checked, so that `--help` works on its own; a bad option
    // elsewhere on the line is still refused above.
    if (options.show_help || options.show_version) {
        return options;
    }
    if (options.images.empty()) {
        return usage_error("no image given");
    }
    // Only one SVG can go to standard output, and main counts on this when it takes the first
    // image alone.
    if (!options.output_directory && options.images.size() > 1) {
        return usage_error("several images need an output directory (-o DIR)");
    }
    return options;
}

}  // namespace lumiplot::cli
