/*
 * Turns an image into one SVG by way of a palette: a raster for each colour, a potrace run for
 * each raster, and a merge of the resulting paths. trace_in_colour prepares the files and hands
 * over to traced_layers, which runs the tracers on several threads through one LayerTracers, reads
 * their SVGs back and calls merge_layer_drawings. An index means the same layer throughout, so
 * fills, files, runs and progress values must keep the palette's order. The tracer threads are
 * joined before any outcome is read or any layer file is deleted.
 */
#include "engine/colour/colour_tracing.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/colour/layer_rasters.hpp"
#include "engine/colour/palette.hpp"
#include "engine/colour/shown_image.hpp"
#include "engine/common/usable_cores.hpp"
#include "engine/conversion/conversion_failure.hpp"
#include "engine/conversion/temporary_directory.hpp"
#include "engine/conversion/traced_svg.hpp"
#include "engine/conversion/tracer_failures.hpp"
#include "engine/conversion/workspace.hpp"
#include "engine/tracer/fast_heap.hpp"
#include "engine/tracer/potrace.hpp"
#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot {

namespace {

struct LayerFile {
    std::string raster;
    std::string svg;
};

std::vector<LayerFile> layer_files(const std::string& directory, std::size_t count) {
    std::vector<LayerFile> files;
    for (std::size_t layer = 0; layer < count; ++layer) {
        files.push_back({join_path(directory, layer_raster_file_name(layer)),
                         join_path(directory, layer_svg_file_name(layer))});
    }
    return files;
}

// The results of unlink are ignored, because a stop can come before some rasters or SVGs exist.
void remove_files(const std::vector<LayerFile>& files) {
    for (const LayerFile& file : files) {
        ::unlink(file.raster.c_str());
        ::unlink(file.svg.c_str());
    }
}

std::string hex_colour(Rgb8 colour) {
    // Seven characters and the closing null fill the buffer exactly: red 255, green 128, blue 0
    // gives #ff8000.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// The outcome of one layer's tracer.
struct LayerRun {
    // Stays false for a layer that no worker took, so that its "not traced" is never reported as
    // the cause of a failure.
    bool ran = false;
    Result<ChildOutput> output = failure("not traced");
};

// Hands the layers to the tracers running at once and keeps their outcomes and progress.
class LayerTracers {
  public:
    // The files, options and watch are held by reference and must outlive the object. Every layer
    // gets its slot in runs_ and done_ here, so the workers never resize either vector.
    LayerTracers(const std::vector<LayerFile>& files, const TraceOptions& options,
                 std::stop_token stop, std::optional<std::uint64_t> ceiling,
                 const ConversionWatch& watch)
        : files_(files),
          options_(options),
          stop_(std::move(stop)),
          ceiling_(ceiling),
          watch_(watch),
          runs_(files.size()),
          done_(files.size(), 0.0) {}

    // Runs on several threads at once. Only the thread that took a layer writes its slot in runs_,
    // so that needs no lock, but runs() may be read only after the threads have joined.
    void work() {
        for (std::size_t layer; next(layer);) {
            runs_[layer].ran = true;
            runs_[layer].output = trace(layer);
            if (!runs_[layer].output || runs_[layer].output->exit_code != 0) {
                // Keeps further layers from being started; tracers already running are left to
                // finish.
                failed_ = true;
            }
            heard(layer, 1.0);
        }
    }

    const std::vector<LayerRun>& runs() const { return runs_; }

  private:
    bool next(std::size_t& layer) {
        if (stop_.stop_requested() || failed_.load()) {
            return false;
        }
        // Each caller gets a different index. The counter can pass the end by one for each worker,
        // and the comparison turns that into a refusal.
        layer = next_.fetch_add(1);
        return layer < files_.size();
    }

    // jemalloc in huge pages takes more memory than the system's allocator: a tracer it stopped
    // at the ceiling runs once more on the system's.
    Result<ChildOutput> trace(std::size_t layer) {
        std::function<void(double)> progress;
        if (watch_.progress) {
            progress = [this, layer](double done) { heard(layer, done); };
        }
        const LayerFile& file = files_[layer];
        auto run = run_potrace(file.raster, file.svg, stop_, ceiling_, progress, TracerHeap::fast,
                               options_);
        // A second run is tried only when there is a fast heap environment to do without and no
        // stop is pending. It writes to the same SVG path, and its outcome stands whatever it is.
        if (run && potrace_ran_out_of_memory(*run) && !fast_heap_environment().empty() &&
            !stop_.stop_requested()) {
            return run_potrace(file.raster, file.svg, stop_, ceiling_, progress, TracerHeap::system,
                               options_);
        }
        return run;
    }

    // The share is the mean over all layers: of four, one finished and one half done give 1.5 / 4
    // = 0.375. A layer's own value never falls, so a second run that starts again from 0 does not
    // pull the total back.
    void heard(std::size_t layer, double done) {
        if (!watch_.progress) {
            return;
        }
        const std::lock_guard lock(mutex_);
        done_[layer] = std::max(done_[layer], done);
        double sum = 0;
        for (const double part : done_) {
            sum += part;
        }
        const double share = sum / static_cast<double>(done_.size());
        // The report is made under the lock, so the watcher hears rising values one at a time,
        // though from different threads.
        if (share > reported_) {
            reported_ = share;
            watch_.report(ConversionStep::tracing, share);
        }
    }

    const std::vector<LayerFile>& files_;
    const TraceOptions& options_;
    const std::stop_token stop_;
    // The limit for one tracer, already divided by the number running at once.
    const std::optional<std::uint64_t> ceiling_;
    const ConversionWatch& watch_;
    std::vector<LayerRun> runs_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    // Guards done_ and reported_, not runs_.
    std::mutex mutex_;
    std::vector<double> done_;
    double reported_ = 0;
};

// Less than this and potrace cannot even load: a small ceiling runs fewer tracers at once.
constexpr std::uint64_t least_tracer_memory = std::uint64_t{32} << 20;

// There must be at least one layer, as clamp needs its lower bound to be no greater than its
// upper. With 8 cores and 5 layers the count is 5; a ceiling of 100 MiB lowers it to 100 / 32 = 3,
// and one under 32 MiB still allows 1.
unsigned tracers_at_once(std::size_t layers, const std::optional<std::uint64_t>& ceiling) {
    std::size_t count = std::clamp<std::size_t>(usable_cores(), 1, layers);
    if (ceiling) {
        count = std::clamp<std::size_t>(*ceiling / least_tracer_memory, 1, count);
    }
    return static_cast<unsigned>(count);
}

void run_tracers(LayerTracers& tracers, unsigned count) {
    // The jthread destructors join the helpers on return, so every outcome is final when the
    // caller goes on.
    std::vector<std::jthread> helpers;
    for (unsigned index = 1; index < count; ++index) {
        try {
            helpers.emplace_back([&tracers] { tracers.work(); });
        } catch (const std::system_error&) {
            // Layers come from a shared counter, not a fixed split, so the threads that did start
            // take them all.
            break;
        }
    }
    tracers.work();
}

// Looks at every run, so that a layer out of memory decides the message even when a lower layer
// failed for another reason.
bool ran_out_of_memory(const std::vector<LayerRun>& runs) {
    return std::ranges::any_of(runs, [](const LayerRun& run) {
        return run.ran && run.output && potrace_ran_out_of_memory(*run.output);
    });
}

// The first failure among the layers' tracers, in the words of a single conversion's.
Status layers_failure(const std::vector<LayerRun>& runs) {
    // Goes by layer order, not by which tracer failed first in time.
    for (const LayerRun& run : runs) {
        if (!run.ran) {
            continue;
        }
        if (!run.output) {
            return failure(run.output.error());
        }
        if (run.output->exit_code != 0) {
            return failure(std::string(tracer_failure_start) + tracer_failure(*run.output));
        }
    }
    return {};
}

// Called only while no tracer is running, so none can write a file again after its deletion.
std::unexpected<std::string> cancelled(const std::vector<LayerFile>& files) {
    remove_files(files);
    return failure(std::string(conversion_cancelled));
}

Result<std::string> traced_layers(const std::vector<LayerFile>& files, const TraceOptions& options,
                                  std::stop_token stop, std::optional<std::uint64_t> memory,
                                  const ConversionWatch& watch, const std::vector<Rgb8>& fills) {
    // The whole ceiling sets the number of tracers and appears in the message; each tracer gets
    // only its part. A ceiling of 1024 MiB with 4 tracers gives 256 MiB to each.
    const std::optional<std::uint64_t> whole = memory ? memory : default_tracer_memory();
    const unsigned count = tracers_at_once(files.size(), whole);
    // The ceiling that bounds one conversion, shared out as the batch shares it.
    const std::optional<std::uint64_t> each =
        memory ? std::optional<std::uint64_t>(*memory / count) : default_tracer_memory(count);
    watch.report(ConversionStep::tracing, 0.0);
    LayerTracers tracers(files, options, stop, each, watch);
    run_tracers(tracers, count);
    // Comes before the outcomes are judged, since a stop leaves layers failed or never run, and
    // these would pass for tracer failures.
    if (stop.stop_requested()) {
        return cancelled(files);
    }
    // Nothing is left of a conversion that cannot succeed.
    if (ran_out_of_memory(tracers.runs())) {
        remove_files(files);
        return failure(too_detailed(whole));
    }
    LUMIPLOT_CHECK(layers_failure(tracers.runs()));
    watch.report(ConversionStep::tracing, 1.0);
    watch.report(ConversionStep::finishing, 0.0);
    std::vector<std::string> layers;
    // Every layer has run and exited with 0 by now, as a stop or a failure would have returned
    // above.
    for (const LayerFile& file : files) {
        layers.push_back(LUMIPLOT_TRY(read_traced_svg(file.svg)));
        if (stop.stop_requested()) {
            return cancelled(files);
        }
    }
    std::string drawing = LUMIPLOT_TRY(merge_layer_drawings(layers, fills));
    remove_files(files);
    if (stop.stop_requested()) {
        // The files are already deleted here, so the message alone is enough.
        return failure(std::string(conversion_cancelled));
    }
    watch.report(ConversionStep::finishing, 1.0);
    return drawing;
}

// Has no space after it, because the fill put in behind it brings its own.
constexpr std::string_view path_start = "<path";
constexpr std::string_view group_end = "</g>";

}  // namespace

Result<std::string> merge_layer_drawings(const std::vector<std::string>& layers,
                                         const std::vector<Rgb8>& fills) {
    if (layers.empty() || layers.size() != fills.size()) {
        return failure("potrace failed: no layer to merge");
    }
    const std::string& first = layers.front();
    const std::size_t group = first.find("<g ");
    // A missing group hands npos on, so the one test below covers both that and a tag without its
    // end.
    const std::size_t group_tag_end = group == std::string::npos ? group : first.find('>', group);
    const std::size_t closing = first.rfind(group_end);
    if (group_tag_end == std::string::npos || closing == std::string::npos ||
        closing < group_tag_end) {
        return failure("potrace failed: its SVG has no group of paths");
    }
    // Only this header survives, so the paths of all layers are drawn in the first layer's
    // coordinates. That holds because the rasters share one size and scale.
    std::string header = first.substr(0, group_tag_end + 1);
    // The search starts at the group, so a fill on an earlier element stays. The 6 skips the name,
    // the equals sign and the opening quote.
    if (const std::size_t fill = header.find("fill=\"", group); fill != std::string::npos) {
        const std::size_t fill_end = header.find('"', fill + 6);
        std::size_t erase_end = fill_end + 1;
        // Takes the spaces after the attribute as well; those before it still separate its
        // neighbours.
        while (erase_end < header.size() && header[erase_end] == ' ') {
            ++erase_end;
        }
        header.erase(fill, erase_end - fill);
    }
    std::string merged = std::move(header);
    merged += '\n';
    for (std::size_t layer = 0; layer < layers.size(); ++layer) {
        const std::string& text = layers[layer];
        const std::size_t from = text.find("<g ");
        const std::size_t to = text.rfind(group_end);
        if (from == std::string::npos || to == std::string::npos || to < from) {
            return failure("potrace failed: its SVG has no group of paths");
        }
        // Goes in right after the element's name: a path with d="M0 0z" in a red layer comes out
        // with fill="#ff0000" d="M0 0z".
        const std::string fill = " fill=\"" + hex_colour(fills[layer]) + "\"";
        for (std::size_t path = text.find(path_start, from);
             path != std::string::npos && path < to;) {
            const std::size_t end = text.find("/>", path);
            // An end found beyond the group belongs to some other element, so the path counts as
            // unclosed.
            if (end == std::string::npos || end > to) {
                return failure("potrace failed: its SVG has a path without an end");
            }
            // A layer that its speckle filter emptied, or the only layer of an image with
            // nothing opaque, draws nothing: no path.
            const std::string_view element(text.data() + path, end + 2 - path);
            if (element.find("d=\"\"") == std::string_view::npos) {
                merged.append(path_start);
                merged.append(fill);
                merged.append(element.substr(path_start.size()));
                merged += '\n';
            }
            path = text.find(path_start, end);
        }
    }
    // The rest of the first layer, from its last closing group tag on, closes what the header
    // opened.
    merged.append(first, closing, std::string::npos);
    return merged;
}

Result<std::string> trace_in_colour(const Image& image, const TraceOptions& options,
                                    const std::string& directory, std::stop_token stop,
                                    std::optional<std::uint64_t> memory,
                                    const ConversionWatch& watch) {
    watch.report(ConversionStep::enlarging, 0.0);
    const Palette palette = choose_palette(image, options.colours);
    std::vector<Rgb8> fills;
    for (const PaletteColour& colour : palette.colours) {
        fills.push_back(colour.colour);
    }
    // An image with nothing opaque still makes potrace's empty drawing.
    if (fills.empty()) {
        // One fill also keeps the list of files from being empty, which tracers_at_once and
        // merge_layer_drawings both rely on.
        fills.push_back({});
    }
    const std::vector<LayerFile> files = layer_files(directory, fills.size());
    std::vector<std::string> rasters;
    for (const LayerFile& file : files) {
        rasters.push_back(file.raster);
    }
    std::function<void(double)> written;
    if (watch.progress) {
        written = [&watch](double done) { watch.report(ConversionStep::enlarging, done); };
    }
    const std::string shown = join_path(directory, raster_file_name);
    // This raster exists for the watcher alone and is deleted once the callback returns, so the
    // callback must finish with it before then. If it cannot be written, the callback is skipped
    // and the conversion goes on.
    if (watch.raster_written) {
        if (write_shown_image(image, shown)) {
            watch.raster_written(shown);
        }
        ::unlink(shown.c_str());
    }
    const Status layered =
        write_layer_rasters(image, palette, rasters, effective_scale(options), stop, written);
    // Looked at before the status, since a stop also makes the raster writer fail, with "stopped",
    // and that would be reported as a failed conversion.
    if (stop.stop_requested()) {
        return cancelled(files);
    }
    if (!layered) {
        return failure("Failed to convert to BMP: " + layered.error());
    }
    return traced_layers(files, options, std::move(stop), memory, watch, fills);
}

}  // namespace lumiplot
