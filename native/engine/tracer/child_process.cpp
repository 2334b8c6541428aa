#include "engine/tracer/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8cpp/utf8.h>

#include <array>
#include <cerrno>
#include <vector>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"

extern char** environ;

namespace lumiplot {

namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return failure(last_system_error_text());
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Cuts a stream into lines as its bytes arrive: a line ends after the first line feed in the
// pending bytes or, when they hold none, after the first carriage return. Lines that are not
// valid UTF-8 are dropped; the others are appended with their own line end.
class LineCollector {
  public:
    explicit LineCollector(std::string& text) : text_(text) {}

    void add(const char* bytes, std::size_t count) {
        pending_.append(bytes, count);
        for (;;) {
            std::size_t end = pending_.find('\n');
            if (end == std::string::npos) {
                end = pending_.find('\r');
            }
            if (end == std::string::npos) {
                return;
            }
            take_line(end + 1);
        }
    }

    void finish() {
        if (!pending_.empty()) {
            take_line(pending_.size());
        }
    }

  private:
    void take_line(std::size_t length) {
        const std::string_view line(pending_.data(), length);
        if (utf8::is_valid(line.begin(), line.end())) {
            text_.append(line);
        }
        pending_.erase(0, length);
    }

    std::string& text_;
    std::string pending_;
};

// Reads both output pipes to their end, whichever has data first, so the child never blocks
// on a full pipe.
void collect_outputs(UniqueFd standard_output, UniqueFd standard_error, ChildOutput& output) {
    LineCollector output_lines(output.standard_output);
    LineCollector error_lines(output.standard_error);
    std::array<pollfd, 2> streams{pollfd{standard_output.get(), POLLIN, 0},
                                  pollfd{standard_error.get(), POLLIN, 0}};
    std::array<LineCollector*, 2> collectors{&output_lines, &error_lines};
    std::array<char, 8192> buffer{};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(streams[i].fd, buffer.data(), buffer.size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (count <= 0) {
                collectors[i]->finish();
                streams[i].fd = -1;
                --open_streams;
                continue;
            }
            collectors[i]->add(buffer.data(), static_cast<std::size_t>(count));
        }
    }
}

std::optional<int> wait_for_exit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

class SpawnSettings {
  public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    // The child's standard streams become the given pipe ends; the calling thread's signal
    // mask (worker threads block some signals) is not passed on.
    void connect(int input, int output, int error) {
        ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions_, error, STDERR_FILENO);
        sigset_t empty;
        sigemptyset(&empty);
        ::posix_spawnattr_setsigmask(&attributes_, &empty);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

Result<ChildOutput> run_to_completion(const std::string& program,
                                      std::span<const std::string> arguments) {
    Pipe input = LUMIPLOT_TRY(make_pipe());
    Pipe output = LUMIPLOT_TRY(make_pipe());
    Pipe error = LUMIPLOT_TRY(make_pipe());

    SpawnSettings settings;
    settings.connect(input.read_end.get(), output.write_end.get(), error.write_end.get());

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawn_error = ::posix_spawn(&child, program.c_str(), settings.actions(),
                                          settings.attributes(), argv.data(), environ);
    if (spawn_error != 0) {
        return failure(system_error_text(spawn_error));
    }
    input.read_end.reset();
    output.write_end.reset();
    error.write_end.reset();

    // Standard input stays open, unwritten, until the run is over.
    ChildOutput result;
    collect_outputs(std::move(output.read_end), std::move(error.read_end), result);
    result.exit_code = wait_for_exit(child);
    return result;
}

}  // namespace lumiplot
