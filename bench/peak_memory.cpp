// Runs a command and reports the peak memory of every process it starts, each on its own, for
// the end-to-end table of bench/run.
//
//   lumiplot-bench-peak-memory REPORT COMMAND [ARGUMENT...]
//
// The command keeps this program's standard streams; its exit status becomes this program's
// (128 + the signal when a signal ended it). REPORT gets one line per process, the command's
// own first, then the others in the order they ended: "PEAK_KIB PAGE_FAULTS NAME", the faults
// being every fault of the process's threads (minor and major), read as it ends.
//
// Why not /usr/bin/time or getrusage: a process's maximum resident set as the kernel hands it
// to a waiting parent is the largest of the process and of every child it waited for, so
// lumiplot-trace's own figure would be hidden behind potrace's. Here every process of the tree
// is followed with ptrace, and each one's high-water mark (VmHWM) is read at the moment it
// exits, while its memory still exists: exact, and costs a stop only when a process or thread
// starts, executes a program or ends.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Peak {
    pid_t process = 0;
    long kib = 0;
    long faults = 0;
    std::string name;
};

// The thread group and VmHWM of a task stopped at its exit, from /proc.
struct TaskStatus {
    pid_t process = 0;
    long peak_kib = 0;
    long faults = 0;
    std::string name;
};

// Minor and major faults of the whole process, from /proc/PID/stat: the 10th and 12th fields,
// counted after the name, which ends at the last ')'.
long process_faults(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    long faults = 0;
    for (int index = 3; index <= 12 && fields >> field; ++index) {
        if (index == 10 || index == 12) {
            faults += std::stol(field);
        }
    }
    return faults;
}

TaskStatus read_status(pid_t task) {
    TaskStatus status;
    std::ifstream file("/proc/" + std::to_string(task) + "/status");
    std::string key;
    while (file >> key) {
        if (key == "Name:") {
            file >> status.name;
        } else if (key == "Tgid:") {
            file >> status.process;
        } else if (key == "VmHWM:") {
            file >> status.peak_kib;
        }
        std::getline(file, key);
    }
    status.faults = process_faults(status.process);
    return status;
}

[[noreturn]] void run_traced(char** command) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        // The stop below would then hang the parent, which waits for a tracing stop.
        std::perror("lumiplot-bench-peak-memory: ptrace");
        ::_exit(126);
    }
    // Wait for the tracer to set its options before the command can start anything.
    ::raise(SIGSTOP);
    ::execvp(command[0], command);
    std::perror(command[0]);
    ::_exit(127);
}

bool is_event(int status, int event) {
    return status >> 8 == (SIGTRAP | (event << 8));
}

class Tracer {
  public:
    explicit Tracer(pid_t command) : command_(command) {}

    // Follows the tree until every traced task is gone; returns the command's exit status.
    int follow() {
        int exit_status = 1;
        for (;;) {
            int status = 0;
            const pid_t task = ::waitpid(-1, &status, __WALL);
            if (task < 0) {
                return exit_status;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                if (task == command_) {
                    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                continue;
            }
            const long signal = signal_to_deliver(task, status);
            ::ptrace(PTRACE_CONT, task, nullptr, reinterpret_cast<void*>(signal));
        }
    }

    void write_report(std::FILE* report) const {
        for (const bool command : {true, false}) {
            for (const Peak& peak : peaks_) {
                if ((peak.process == command_) == command) {
                    std::fprintf(report, "%ld %ld %s\n", peak.kib, peak.faults, peak.name.c_str());
                }
            }
        }
    }

  private:
    // What the stopped task gets when it goes on: the signal it was stopped for, unless the
    // stop was one of tracing's own.
    long signal_to_deliver(pid_t task, int status) {
        if (is_event(status, PTRACE_EVENT_EXIT)) {
            record(task);
            return 0;
        }
        if (status >> 16 != 0) {
            return 0;  // fork, clone, exec: nothing to pass on
        }
        const int signal = WSTOPSIG(status);
        // Every task that tracing adopts starts with a SIGSTOP of its own.
        return signal == SIGSTOP ? 0 : signal;
    }

    // All threads of a process share its memory: the largest mark read at any of their exits.
    void record(pid_t task) {
        const TaskStatus status = read_status(task);
        auto known = std::find_if(peaks_.begin(), peaks_.end(),
                                  [&](const Peak& peak) { return peak.process == status.process; });
        if (known == peaks_.end()) {
            known = peaks_.insert(peaks_.end(), Peak{status.process, 0, 0, {}});
        }
        known->name = status.name;
        known->kib = std::max(known->kib, status.peak_kib);
        known->faults = std::max(known->faults, status.faults);
    }

    pid_t command_;
    std::vector<Peak> peaks_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumiplot-bench-peak-memory REPORT COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const pid_t command = ::fork();
    if (command < 0) {
        std::perror("lumiplot-bench-peak-memory: fork");
        return 1;
    }
    if (command == 0) {
        run_traced(argv + 2);
    }
    int status = 0;
    if (::waitpid(command, &status, 0) != command || !WIFSTOPPED(status)) {
        std::fprintf(stderr, "lumiplot-bench-peak-memory: the command could not be traced\n");
        return 1;
    }
    const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                         PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
    if (::ptrace(PTRACE_SETOPTIONS, command, nullptr, reinterpret_cast<void*>(options)) != 0 ||
        ::ptrace(PTRACE_CONT, command, nullptr, nullptr) != 0) {
        std::perror("lumiplot-bench-peak-memory: ptrace");
        return 1;
    }
    Tracer tracer(command);
    const int exit_status = tracer.follow();
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    tracer.write_report(report);
    if (std::fclose(report) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return exit_status;
}
