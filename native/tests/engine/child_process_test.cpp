#include "engine/tracer/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "test_support.hpp"

namespace lumiplot {
namespace {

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

TEST(ChildProcess, ProgramIsNotSearchedAlongPath) {
    const std::string arguments[] = {"x"};
    EXPECT_FALSE(run_to_completion("sh", arguments).has_value());
}

}  // namespace
}  // namespace lumiplot
