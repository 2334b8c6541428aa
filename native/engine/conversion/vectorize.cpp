#include "engine/conversion/vectorize.hpp"

#include <unistd.h>

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/colour/colour_tracing.hpp"
#include "engine/conversion/temporary_directory.hpp"
#include "engine/conversion/traced_svg.hpp"
#include "engine/conversion/tracer_failures.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/pixels/pixel_art_drawing.hpp"
#include "engine/resample/enlarge.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"
#include "engine/svg/declared_size.hpp"
#include "engine/threshold/local_background.hpp"
#include "engine/threshold/otsu_threshold.hpp"
#include "engine/tracer/fast_heap.hpp"
#include "engine/tracer/potrace.hpp"
#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot {

namespace {

Result<ConversionPaths> fix_paths() {
    ConversionPaths paths;
    paths.workspace = LUMIPLOT_TRY(lease_workspace());
    paths.raster_path = join_path(paths.workspace.directory(), raster_file_name);
    paths.svg_path = join_path(paths.workspace.directory(), svg_file_name);
    return paths;
}

// The tracer reads a bilevel raster many times faster than the full one and traces the same
// drawing from it.
constexpr RasterKind tracer_raster = RasterKind::bilevel;

// The geometry and the files of the enlarged image; every failure here is the cause of
// "Failed to convert to BMP". The BMP's 32-bit size limits are known from the size alone:
// fail before enlarging.
Result<ConversionPaths> paths_for(const Image& image, const TraceOptions& options) {
    LUMIPLOT_CHECK(enlarged_bmp_geometry(image, tracer_raster, effective_scale(options)));
    ConversionPaths paths = LUMIPLOT_TRY(fix_paths());
    paths.image_width = image.width();
    paths.image_height = image.height();
    return paths;
}

// Where the options put ink; a cut that follows the paper needs the background, which is kept
// in the caller's.
Result<BilevelRule> bilevel_rule(const Image& image, const TraceOptions& options,
                                 std::optional<LocalBackground>& background) {
    BilevelRule rule;
    rule.cut.invert = options.invert;
    // Against the local paper the threshold is a share of it, which the histogram of the whole
    // image does not choose: there, auto leaves it at its default.
    const bool chosen = options.auto_threshold && !options.local_threshold;
    rule.threshold = chosen                   ? automatic_threshold(image, options.invert)
                     : options.auto_threshold ? default_threshold
                                              : options.threshold;
    rule.cut.ink_up_to = ink_sum_limit(rule.threshold);
    if (options.local_threshold) {
        background = LUMIPLOT_TRY(
            LocalBackground::estimate(image, options.invert, effective_scale(options)));
        rule.background = &*background;
    }
    return rule;
}

// Colour layers and pixel squares are made elsewhere; until then they are refused whole.
Status supported(const TraceOptions& options) {
    if (options.mode != TraceMode::black_and_white) {
        return failure("Tracing in colour or as pixels is not available in this version");
    }
    return {};
}

void remove_files(const ConversionPaths& paths) {
    ::unlink(paths.raster_path.c_str());
    ::unlink(paths.svg_path.c_str());
}

std::unexpected<std::string> cancelled() {
    return failure(std::string(conversion_cancelled));
}

Status unless_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        return cancelled();
    }
    return {};
}

// A stopped conversion leaves no files: the user asked for nothing to come of it.
std::unexpected<std::string> cancel(const ConversionPaths& paths) {
    remove_files(paths);
    return cancelled();
}

// jemalloc in huge pages takes about a fifth more memory than the system's allocator: a
// tracer it stopped at the ceiling runs once more on the system's, so that whatever traced
// within a ceiling before still does. Its progress goes on from where the first run's stopped.
Result<ChildOutput> run_tracer(const ConversionPaths& paths, std::stop_token stop,
                               TracerMemory ceiling, const std::function<void(double)>& progress,
                               const TraceOptions& options) {
    double reached = 0.0;
    std::function<void(double)> forward;
    if (progress) {
        forward = [&](double done) {
            if (done >= reached) {
                reached = done;
                progress(done);
            }
        };
    }
    auto run = run_potrace(paths.raster_path, paths.svg_path, stop, ceiling, forward,
                           TracerHeap::fast, options);
    if (run && potrace_ran_out_of_memory(*run) && !fast_heap_environment().empty() &&
        !stop.stop_requested()) {
        return run_potrace(paths.raster_path, paths.svg_path, stop, ceiling, forward,
                           TracerHeap::system, options);
    }
    return run;
}

}  // namespace

Result<ConversionPaths> prepare_raster(const std::string& image_path, std::stop_token stop,
                                       const ConversionWatch& watch, const TraceOptions& options) {
    try {
        LUMIPLOT_CHECK(supported(options));
        LUMIPLOT_CHECK(unless_stopped(stop));
        watch.report(ConversionStep::reading, 0.0);
        auto image = read_image(image_path);
        LUMIPLOT_CHECK(unless_stopped(stop));
        if (!image) {
            return failure(std::string(image_open_failure) + image.error());
        }
        auto paths = paths_for(*image, options);
        if (!paths) {
            return failure("Failed to convert to BMP: " + paths.error());
        }
        std::optional<LocalBackground> background;
        const auto rule = bilevel_rule(*image, options, background);
        if (!rule) {
            return failure("Failed to convert to BMP: " + rule.error());
        }
        watch.report(ConversionStep::reading, 1.0);
        EnlargeProgress enlarged;
        if (watch.progress) {
            enlarged = [&watch](double done) { watch.report(ConversionStep::enlarging, done); };
        }
        const Status written = enlarge_to_bmp(*image, paths->raster_path, tracer_raster, nullptr,
                                              stop, enlarged, effective_scale(options), *rule);
        if (stop.stop_requested()) {
            return cancel(*paths);
        }
        if (!written) {
            return failure("Failed to convert to BMP: " + written.error());
        }
        if (watch.raster_written) {
            watch.raster_written(paths->raster_path);
        }
        return paths;
    } catch (const std::bad_alloc&) {
        return failure("Failed to convert to BMP: out of memory");
    }
}

namespace {

// Runs the tracer on the raster and hands its SVG's path to take, which checks and cleans it
// into the form the caller keeps.
template <class Take>
auto trace_with(const ConversionPaths& paths, std::stop_token stop, TracerMemory memory,
                const ConversionWatch& watch, const TraceOptions& options, const Take& take)
    -> std::invoke_result_t<Take, const ConversionPaths&> {
    const TracerMemory ceiling = memory ? memory : default_tracer_memory();
    std::function<void(double)> traced;
    if (watch.progress) {
        watch.report(ConversionStep::tracing, 0.0);
        traced = [&watch](double done) { watch.report(ConversionStep::tracing, done); };
    }
    auto run = run_tracer(paths, stop, ceiling, traced, options);
    // Before the outcome: a tracer killed by the stop has not failed.
    if (stop.stop_requested()) {
        return cancel(paths);
    }
    const ChildOutput output = LUMIPLOT_TRY(std::move(run));
    if (output.exit_code != 0) {
        if (potrace_ran_out_of_memory(output)) {
            remove_files(paths);
            return failure(too_detailed(ceiling));
        }
        return failure(std::string(tracer_failure_start) + tracer_failure(output));
    }
    watch.report(ConversionStep::tracing, 1.0);
    watch.report(ConversionStep::finishing, 0.0);
    auto drawing = LUMIPLOT_TRY(take(paths));
    remove_files(paths);
    LUMIPLOT_CHECK(unless_stopped(stop));
    watch.report(ConversionStep::finishing, 1.0);
    return drawing;
}

template <class Take>
auto vectorize_with(const std::string& image_path, std::stop_token stop, TracerMemory memory,
                    const ConversionWatch& watch, const TraceOptions& options, const Take& take)
    -> std::invoke_result_t<Take, const ConversionPaths&> {
    const ConversionPaths paths = LUMIPLOT_TRY(prepare_raster(image_path, stop, watch, options));
    try {
        return trace_with(paths, stop, memory, watch, options, take);
    } catch (const std::bad_alloc&) {
        return failure("out of memory while reading the traced SVG");
    }
}

// The traced drawing's text, at the size the options declare.
auto text_taker(const TraceOptions& options) {
    return [size = options.size](const ConversionPaths& paths) -> Result<std::string> {
        std::string svg = LUMIPLOT_TRY(read_traced_svg(paths.svg_path));
        if (size == DrawingSize::image) {
            LUMIPLOT_CHECK(declare_size(svg, paths.image_width, paths.image_height));
        }
        return svg;
    };
}

// The same in a file: potrace's own where the declared size is the tracer's.
auto file_taker(const TraceOptions& options) {
    return [options](const ConversionPaths& paths) -> Result<DrawingFile> {
        if (options.size == DrawingSize::traced) {
            return open_traced_svg(paths.svg_path);
        }
        const std::string svg = LUMIPLOT_TRY(text_taker(options)(paths));
        return nameless_drawing_file(svg);
    };
}

}  // namespace

Result<std::string> trace_raster(const ConversionPaths& paths, std::stop_token stop,
                                 TracerMemory memory, const ConversionWatch& watch,
                                 const TraceOptions& options) {
    return trace_with(paths, stop, memory, watch, options, text_taker(options));
}

namespace {

// A colour or pixel drawing, made from the decoded image.
Result<std::string> drawn_from_image(const std::string& image_path, std::stop_token stop,
                                     TracerMemory memory, const ConversionWatch& watch,
                                     const TraceOptions& options) {
    try {
        LUMIPLOT_CHECK(unless_stopped(stop));
        watch.report(ConversionStep::reading, 0.0);
        auto image = read_image(image_path);
        LUMIPLOT_CHECK(unless_stopped(stop));
        if (!image) {
            return failure(std::string(image_open_failure) + image.error());
        }
        watch.report(ConversionStep::reading, 1.0);
        if (options.mode == TraceMode::pixels) {
            watch.report(ConversionStep::finishing, 0.0);
            auto drawing = pixel_art_drawing(*image, options.size == DrawingSize::image);
            watch.report(ConversionStep::finishing, 1.0);
            return drawing;
        }
        const WorkspaceLease workspace = LUMIPLOT_TRY(lease_workspace());
        std::string drawing = LUMIPLOT_TRY(trace_in_colour(*image, options, workspace.directory(),
                                                           std::move(stop), memory, watch));
        if (options.size == DrawingSize::image) {
            LUMIPLOT_CHECK(declare_size(drawing, image->width(), image->height()));
        }
        return drawing;
    } catch (const std::bad_alloc&) {
        return failure("out of memory while tracing in colour");
    }
}

}  // namespace

Result<std::string> vectorize(const std::string& image_path, std::stop_token stop,
                              TracerMemory memory, const ConversionWatch& watch,
                              const TraceOptions& options) {
    if (options.mode != TraceMode::black_and_white) {
        return drawn_from_image(image_path, std::move(stop), memory, watch, options);
    }
    return vectorize_with(image_path, stop, memory, watch, options, text_taker(options));
}

Result<DrawingFile> vectorize_to_file(const std::string& image_path, std::stop_token stop,
                                      TracerMemory memory, const ConversionWatch& watch,
                                      const TraceOptions& options) {
    if (options.mode != TraceMode::black_and_white) {
        const std::string drawing =
            LUMIPLOT_TRY(drawn_from_image(image_path, std::move(stop), memory, watch, options));
        return nameless_drawing_file(drawing);
    }
    return vectorize_with(image_path, stop, memory, watch, options, file_taker(options));
}

}  // namespace lumiplot
