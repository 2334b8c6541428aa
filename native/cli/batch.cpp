#include "cli/batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/stop_signals.hpp"
#include "engine/common/system_error.hpp"
#include "engine/common/usable_cores.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/output/svg_files.hpp"
#include "engine/tracer/tracer_memory.hpp"

namespace lumiplot::cli {

namespace {

// Failure lines and a progress bar on one stream, from several workers.
class Progress {
  public:
    Progress(std::FILE* stream, std::size_t total)
        : stream_(stream), total_(total), show_bar_(::isatty(::fileno(stream)) == 1) {
        draw();
    }

    void report_failure(const std::string& image, const std::string& message) {
        const std::lock_guard lock(mutex_);
        if (stopping()) {
            return;
        }
        clear_bar();
        std::fprintf(stream_, "lumiplot-trace: %s: %s%s", image.c_str(), message.c_str(),
                     message.ends_with('\n') ? "" : "\n");
        draw();
    }

    void advance() {
        const std::lock_guard lock(mutex_);
        if (stopping()) {
            return;
        }
        ++done_;
        draw();
    }

    void finish() {
        const std::lock_guard lock(mutex_);
        clear_bar();
    }

  private:
    void draw() {
        if (!show_bar_) {
            return;
        }
        constexpr std::size_t width = 30;
        const std::size_t filled = total_ == 0 ? width : done_ * width / total_;
        std::fprintf(stream_, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), done_, total_);
        std::fflush(stream_);
    }

    void clear_bar() {
        if (show_bar_) {
            std::fprintf(stream_, "\r\033[K");
        }
    }

    std::mutex mutex_;
    std::FILE* stream_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool show_bar_;
};

// The partial outputs being written, so that a stop removes those this process made.
class PartialOutputs final : public PartialFileWatch {
  public:
    // Called before the file is created; false once a stop is under way.
    bool creating(const std::string&) override {
        const std::lock_guard lock(mutex_);
        if (removing_) {
            return false;
        }
        ++creating_;
        return true;
    }

    // The creation has returned, whatever its outcome.
    void created(const std::string& path, bool made) override {
        {
            const std::lock_guard lock(mutex_);
            --creating_;
            if (made) {
                made_.push_back(path);
            }
        }
        creation_returned_.notify_all();
    }

    // Renamed into place, or removed.
    void ended(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        std::erase(made_, path);
    }

    // For good. A file still being created is waited for, briefly: an open that hangs (a
    // stalled network disk) must not keep the process from stopping; what it may have made
    // then stays, as nothing says this process made it.
    void remove_all() {
        std::unique_lock lock(mutex_);
        removing_ = true;
        creation_returned_.wait_for(lock, std::chrono::seconds(1),
                                    [this] { return creating_ == 0; });
        for (const std::string& path : made_) {
            ::unlink(path.c_str());
        }
        made_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable creation_returned_;
    std::vector<std::string> made_;
    int creating_ = 0;
    bool removing_ = false;
};

// Never destroyed: a stop may remove the files while the process exits.
PartialOutputs& partial_outputs() {
    static auto* const outputs = new PartialOutputs;
    return *outputs;
}

Status convert(const PlannedSvgFile& job, TracerMemory memory, const TraceOptions& trace) {
    if (!job.conflict.empty()) {
        return failure(conflict_message(job));
    }
    const std::string svg = LUMIPLOT_TRY(vectorize(job.image, {}, memory, {}, trace));
    const auto written = write_svg_file(job.path, svg, &partial_outputs());
    if (!written) {
        return failure("cannot write " + job.path + ": " + written.error());
    }
    return {};
}

Status make_output_directory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return failure("cannot create " + directory + ": " + system_error_text(error.value()));
    }
    return {};
}

// Made, and found writable once before any image is traced rather than after each.
Status prepare_output_directory(const std::string& directory) {
    LUMIPLOT_CHECK(make_output_directory(directory));
    if (::eaccess(directory.c_str(), W_OK | X_OK) != 0) {
        return failure("cannot write into " + directory + ": " + last_system_error_text());
    }
    return {};
}

}  // namespace

void remove_partial_outputs() {
    partial_outputs().remove_all();
}

int run_batch(const Options& options, std::FILE* errors) {
    if (const auto usable = prepare_output_directory(*options.output_directory); !usable) {
        std::fprintf(errors, "lumiplot-trace: %s\n", usable.error().c_str());
        return 1;
    }
    const std::vector<PlannedSvgFile> jobs =
        plan_svg_files(options.images, *options.output_directory);
    const unsigned workers =
        std::clamp<std::size_t>(options.jobs != 0 ? options.jobs : usable_cores(), 1, jobs.size());

    // Each of the tracers running at once gets its share, fixed for the whole run.
    const TracerMemory memory_share = options.memory_limit
                                          ? TracerMemory(*options.memory_limit / workers)
                                          : default_tracer_memory(workers);

    Progress progress(errors, jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (const auto converted = convert(jobs[i], memory_share, options.trace); !converted) {
                ++failed;
                progress.report_failure(jobs[i].image, converted.error());
            }
            progress.advance();
        }
    };
    std::vector<std::jthread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        // Threads the system will not give (process or memory limits): the ones started, and
        // this one, do the work.
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    threads.clear();
    wait_if_stopping();
    progress.finish();

    std::fprintf(errors, "lumiplot-trace: traced %zu of %zu images into %s", jobs.size() - failed,
                 jobs.size(), options.output_directory->c_str());
    if (failed > 0) {
        std::fprintf(errors, "; %zu failed", failed.load());
    }
    std::fprintf(errors, "\n");
    return failed == 0 ? 0 : 1;
}

}  // namespace lumiplot::cli
