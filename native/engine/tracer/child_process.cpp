#include "engine/tracer/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8cpp/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <string_view>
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
void collect_outputs(UniqueFd standard_output, UniqueFd standard_error, ChildOutput& output,
                     const ErrorStreamFilter& error_filter) {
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
            const bool filtered = i == 1 && error_filter;
            if (count <= 0) {
                if (filtered) {
                    const std::string kept = error_filter({});
                    collectors[i]->add(kept.data(), kept.size());
                }
                collectors[i]->finish();
                streams[i].fd = -1;
                --open_streams;
                continue;
            }
            if (filtered) {
                const std::string kept =
                    error_filter({buffer.data(), static_cast<std::size_t>(count)});
                collectors[i]->add(kept.data(), kept.size());
            } else {
                collectors[i]->add(buffer.data(), static_cast<std::size_t>(count));
            }
        }
    }
}

// Programs started and not yet reaped. A child is taken off the list only once it has ended,
// before it is reaped, so that a listed process can never be one that reused the number.
class RunningChildren {
  public:
    // Starts the child under the lock, so that end_all never misses one being started.
    template <typename Start>
    Result<pid_t> start(Start start_child) {
        const std::lock_guard lock(mutex_);
        if (ending_) {
            return failure("the process is ending");
        }
        const pid_t child = start_child();
        if (child < 0) {
            return failure(last_system_error_text());
        }
        running_.push_back(child);
        return child;
    }

    // Waits until the child has ended, then reaps it.
    void reap(pid_t child, ChildOutput& output) {
        wait_until_ended(child);
        {
            const std::lock_guard lock(mutex_);
            std::erase(running_, child);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                return;
            }
        }
        if (WIFEXITED(status)) {
            output.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            output.terminating_signal = WTERMSIG(status);
        }
    }

    // Only while the child is listed: once taken off it may be reaped, and its number reused.
    void kill_if_running(pid_t child) {
        const std::lock_guard lock(mutex_);
        if (std::ranges::find(running_, child) != running_.end()) {
            ::kill(child, SIGKILL);
        }
    }

    void end_all() {
        std::vector<pid_t> ending;
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
            for (const pid_t child : running_) {
                ::kill(child, SIGKILL);
            }
            ending = running_;
        }
        for (const pid_t child : ending) {
            wait_until_ended(child);
        }
    }

  private:
    // Ended: a zombie, or already reaped by the thread that started it (ECHILD).
    static void wait_until_ended(pid_t child) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
    }

    std::mutex mutex_;
    std::vector<pid_t> running_;
    bool ending_ = false;
};

// Never destroyed: threads may still start or reap children while the process exits.
RunningChildren& running_children() {
    static auto* const children = new RunningChildren;
    return *children;
}

// What the child needs to become the program.
struct ChildStart {
    const char* program;
    char* const* argv;
    int input;
    int output;
    int error;
    pid_t parent;
    char* const* environment;
    int report;            // the child's errno goes here when it cannot run the program
    rlim_t address_space;  // RLIM_INFINITY: as this process has it
};

// Lowers the soft limit only: the hard one may be below the wish, and raising it is refused.
[[gnu::no_sanitize_address]] bool limit_address_space(rlim_t bytes) {
    if (bytes == RLIM_INFINITY) {
        return true;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Makes fd the descriptor target, open across exec.
[[gnu::no_sanitize_address]] inline bool attach(int fd, int target) {
    if (fd == target) {
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(fd, target) == target;
}

// The child's side until exec. It runs on the parent's memory (CLONE_VM) while the parent
// waits, with every signal blocked, so it makes system calls only; the parent's signal handlers
// must not run here, so they go back to the default before any signal is let in.
[[gnu::no_sanitize_address]] int become(void* data) {
    const auto& start = *static_cast<const ChildStart*>(data);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
            action.sa_handler != SIG_IGN) {
            action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(signal, &action, nullptr);
        }
    }
    // Killed when the parent dies; a parent that died before prctl shows in getppid.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start.parent) {
        ::_exit(127);
    }
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limit_address_space(start.address_space) && attach(start.input, STDIN_FILENO) &&
        attach(start.output, STDOUT_FILENO) && attach(start.error, STDERR_FILENO)) {
        ::execve(start.program, start.argv, start.environment);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(start.report, &error, sizeof error);
    ::_exit(127);
}

// Like posix_spawn, which cannot ask for the child to die with its parent: the child shares
// the parent's memory until exec rather than copying it (fork copies the page tables: 80 ms
// for a process holding 1 GB, and may fail under strict overcommit).
pid_t clone_child(ChildStart& start) {
    constexpr std::size_t stack_size = 64 * 1024;
    void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // CLONE_VFORK: this thread waits until the child has run the program or given up.
    const pid_t child = ::clone(become, static_cast<char*>(stack) + stack_size,
                                CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stack_size);
    errno = clone_error;
    return child;
}

// Blocks until the child has either started its program (the report pipe closes on exec) or
// failed to; gives the child's errno in the second case.
std::optional<int> start_error(UniqueFd report) {
    int error = 0;
    ssize_t count = 0;
    do {
        count = ::read(report.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof error)) {
        return error;
    }
    return std::nullopt;
}

// This process's environment with each change ("NAME=value") in place of the name's value.
// Built before the child starts, which must not allocate.
std::vector<char*> changed_environment(std::span<const std::string> changes) {
    std::vector<char*> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const bool changed = std::ranges::any_of(changes, [variable](std::string_view change) {
            return variable.starts_with(change.substr(0, change.find('=') + 1));
        });
        if (!changed) {
            entries.push_back(*entry);
        }
    }
    for (const std::string& change : changes) {
        entries.push_back(const_cast<char*>(change.c_str()));
    }
    entries.push_back(nullptr);
    return entries;
}

}  // namespace

Result<ChildOutput> run_to_completion(const std::string& program,
                                      std::span<const std::string> arguments, std::stop_token stop,
                                      std::optional<std::uint64_t> address_space_limit,
                                      const ErrorStreamFilter& error_filter,
                                      std::span<const std::string> environment_changes) {
    Pipe input = LUMIPLOT_TRY(make_pipe());
    Pipe output = LUMIPLOT_TRY(make_pipe());
    Pipe error = LUMIPLOT_TRY(make_pipe());
    Pipe report = LUMIPLOT_TRY(make_pipe());

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::vector<char*> environment = changed_environment(environment_changes);

    ChildStart start{program.c_str(),
                     argv.data(),
                     input.read_end.get(),
                     output.write_end.get(),
                     error.write_end.get(),
                     ::getpid(),
                     environment.data(),
                     report.write_end.get(),
                     address_space_limit.value_or(RLIM_INFINITY)};
    const pid_t child = LUMIPLOT_TRY(running_children().start([&] { return clone_child(start); }));
    // A stop that came before this point runs the callback here and now.
    const std::stop_callback kill_on_stop(stop,
                                          [child] { running_children().kill_if_running(child); });
    input.read_end.reset();
    output.write_end.reset();
    error.write_end.reset();
    report.write_end.reset();

    ChildOutput result;
    if (const auto failed = start_error(std::move(report.read_end))) {
        running_children().reap(child, result);
        return failure(system_error_text(*failed));
    }
    // Standard input stays open, unwritten, until the run is over.
    collect_outputs(std::move(output.read_end), std::move(error.read_end), result, error_filter);
    running_children().reap(child, result);
    return result;
}

void end_running_children() {
    running_children().end_all();
}

}  // namespace lumiplot
