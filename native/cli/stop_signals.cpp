#include "cli/stop_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace lumiplot::cli {

namespace {

std::atomic<bool> stop_under_way{false};

[[noreturn]] void wait_for_the_end() {
    for (;;) {
        ::pause();
    }
}

// The signal's own default action ends the process: a shell running it as one step of a loop
// then stops the loop too, which an exit status alone would not make it do.
[[noreturn]] void end_by(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal);
}

void watch(sigset_t signals, const std::function<void()>& clean_up) {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    stop_under_way = true;
    clean_up();
    end_by(signal);
}

bool came_ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void watch_stop_signals(std::function<void()> clean_up) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (!came_ignored(signal)) {
            sigaddset(&signals, signal);
        }
    }
    // Blocked everywhere, a broken pipe is an error from write, dealt with where it occurs.
    sigaddset(&signals, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread(watch, signals, std::move(clean_up)).detach();
    } catch (const std::system_error&) {
        // No thread to take them: the signals act as they did before.
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

bool stopping() {
    return stop_under_way;
}

void wait_if_stopping() {
    if (stopping()) {
        wait_for_the_end();
    }
}

void stop_for_broken_pipe() {
    ::kill(::getpid(), SIGPIPE);
    wait_for_the_end();
}

}  // namespace lumiplot::cli
