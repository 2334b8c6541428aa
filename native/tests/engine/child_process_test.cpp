#include "engine/tracer/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <stop_token>

#include "engine/common/file_io.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::eventually;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_executable;

ChildOutput run_script(const std::string& script) {
    const TempDir directory;
    write_executable(directory / "script", "#!/bin/sh\n" + script);
    return run(directory / "script");
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitCode) {
    const ChildOutput output = run_script("echo out; echo err >&2; printf 'tail'; exit 3\n");
    EXPECT_EQ(output.exit_code, 3);
    EXPECT_EQ(output.standard_output, "out\ntail");
    EXPECT_EQ(output.standard_error, "err\n");
}

TEST(ChildProcess, DropsLinesThatAreNotUtf8AndKeepsLineEnds) {
    const ChildOutput output =
        run_script("printf 'one\\r\\nbad \\377\\n\\342\\202\\254 ok\\r' >&2\n");
    EXPECT_EQ(output.standard_error, "one\r\n\u20ac ok\r");
}

TEST(ChildProcess, ReadsLargeOutputsWithoutBlocking) {
    const ChildOutput output = run_script(
        "head -c 300000 /dev/zero | tr '\\0' 'a'; head -c 300000 /dev/zero | tr "
        "'\\0' 'b' >&2\n");
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.standard_output, std::string(300000, 'a'));
    EXPECT_EQ(output.standard_error, std::string(300000, 'b'));
}

TEST(ChildProcess, ExitCodeIsAbsentWhenASignalEndsIt) {
    const ChildOutput output = run_script("echo before >&2; kill -9 $$\n");
    EXPECT_FALSE(output.exit_code.has_value());
    EXPECT_EQ(output.terminating_signal, SIGKILL);
    EXPECT_EQ(output.standard_error, "before\n");
}

TEST(ChildProcess, StandardInputIsAnOpenPipe) {
    // A reader of standard input would wait, not see end of file, until the run is over;
    // the script only checks that the descriptor is a pipe.
    const ChildOutput output = run_script("test -p /dev/stdin && echo pipe\n");
    EXPECT_EQ(output.standard_output, "pipe\n");
}

TEST(ChildProcess, ProgramThatCannotStartGivesTheSystemError) {
    const TempDir directory;
    testing::write_file(directory / "not-executable", "#!/bin/sh\n");
    const std::string arguments[] = {"x"};
    EXPECT_EQ(run_to_completion(directory / "missing", arguments).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(run_to_completion(directory / "not-executable", arguments).error(),
              "Permission denied (os error 13)");
}

TEST(ChildProcess, EnvironmentChangesReplaceOrAddVariablesAndKeepTheRest) {
    const TempDir directory;
    write_executable(directory / "script", "#!/bin/sh\necho \"$KEPT|$CHANGED|$ADDED\"\n");
    const testing::ScopedEnvironment kept("KEPT", "kept");
    const testing::ScopedEnvironment changed("CHANGED", "before");
    const std::string changes[] = {"CHANGED=after", "ADDED=a=b"};
    const auto output = run_to_completion(directory / "script", std::span<const std::string>{}, {},
                                          {}, {}, changes);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->standard_output, "kept|after|a=b\n");
}

TEST(ChildProcess, ProgramIsNotSearchedAlongPath) {
    const std::string arguments[] = {"x"};
    EXPECT_FALSE(run_to_completion("sh", arguments).has_value());
}

// A program that notes its process in NAME.pid, then waits until a line comes through the FIFO
// NAME.release and exits 0; only a kill ends it sooner.
class WaitingProgram {
  public:
    WaitingProgram(const TempDir& directory, const std::string& name, std::stop_token stop)
        : base_(directory / name) {
        write_executable(base_,
                         "#!/bin/sh\necho $$ > \"$0.part\" && mv \"$0.part\" \"$0.pid\"\n"
                         "read go < \"$0.release\"\n");
        ::mkfifo((base_ + ".release").c_str(), 0600);
        result_ = std::async(std::launch::async, [this, stop] {
            return run_to_completion(base_, std::span<const std::string>{}, stop);
        });
    }
    WaitingProgram(const WaitingProgram&) = delete;
    WaitingProgram& operator=(const WaitingProgram&) = delete;
    // A failed case leaves nothing waiting behind it.
    ~WaitingProgram() {
        if (result_.valid() &&
            result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            eventually([&] { return release(); });
        }
    }

    bool started() const {
        return eventually([&] { return !read_file(base_ + ".pid").empty(); });
    }

    // True once the line went to a reader; false when none is waiting.
    bool release() const {
        const UniqueFd fifo(::open((base_ + ".release").c_str(), O_WRONLY | O_NONBLOCK));
        return fifo.valid() && ::write(fifo.get(), "go\n", 3) == 3;
    }

    ChildOutput output() { return result_.get().value_or(ChildOutput{}); }

  private:
    std::string base_;
    std::future<Result<ChildOutput>> result_;
};

// Two programs run at once, each with a stop of its own: a stop kills its own call's program,
// and only that one.
TEST(ChildProcess, StopKillsThisCallsProgramOnly) {
    const TempDir directory;
    std::stop_source first_stop;
    std::stop_source second_stop;
    WaitingProgram first(directory, "first", first_stop.get_token());
    WaitingProgram second(directory, "second", second_stop.get_token());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());

    first_stop.request_stop();
    const ChildOutput stopped = first.output();
    EXPECT_EQ(stopped.terminating_signal, SIGKILL);
    EXPECT_FALSE(stopped.exit_code.has_value());

    EXPECT_TRUE(eventually([&] { return second.release(); }));
    const ChildOutput released = second.output();
    EXPECT_EQ(released.exit_code, 0);
    EXPECT_FALSE(released.terminating_signal.has_value());
}

// A stop that came before the call kills its program as soon as it is started.
TEST(ChildProcess, StopRequestedBeforeTheCallKillsItsProgramAtOnce) {
    const TempDir directory;
    std::stop_source stop;
    stop.request_stop();
    WaitingProgram program(directory, "program", stop.get_token());
    EXPECT_EQ(program.output().terminating_signal, SIGKILL);
}

}  // namespace
}  // namespace lumiplot
