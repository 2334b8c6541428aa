/*
 * Gives tests temporary directories, small mounted disks and environment changes that are undone
 * when their objects go out of scope, along with helpers for files, polling and child processes.
 * Setup errors are mostly recorded as GoogleTest failures without stopping the caller; a failed
 * mount is kept as a reason instead. A cancellation test combines several parts: a scoped TMPDIR
 * leads a conversion into a TempDir, block_tracer_output makes the next one hang, and eventually
 * polls children_named until the tracer appears.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumiplot::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumiplot-test-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary directory";
    }
    // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep this destructor from throwing. Owner rights are added back
    // first, so that a directory a test made read-only can still be emptied.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Mounting normally needs privileges, so failure is an expected outcome, kept in why_not_ and not
// reported as a test failure.
SmallDisk::SmallDisk(const std::string& options, unsigned long flags) {
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
}

// The body runs before folder_ is destroyed, so the disk is detached before its mount point is
// deleted. MNT_DETACH works even while files on it are open.
SmallDisk::~SmallDisk() {
    if (mounted_) {
        ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
}

ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // The flag separates a variable that was empty from one that was unset. The old value is
        // copied because setenv may invalidate the pointer from getenv.
        had_value_ = true;
        old_value_ = old;
    }
    if (value != nullptr) {
        ::setenv(name_.c_str(), value, 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (had_value_) {
        ::setenv(name_.c_str(), old_value_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// ASSERT_TRUE returns from this function only, so the calling test carries on after a failed
// write.
void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string; children_named relies on this when a
// process vanishes during its scan.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_executable(const std::string& path, const std::string& script) {
    write_file(path, script);
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> list_tree(const std::filesystem::path& directory) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        entries.push_back(std::filesystem::relative(entry.path(), directory).string());
    }
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string fixture(const std::string& relative_path) {
    return std::string(LUMIPLOT_FIXTURES_DIR) + "/" + relative_path;
}

std::string built_executable(const std::string& name) {
    return std::string(LUMIPLOT_BIN_DIR) + "/" + name;
}

// Checks at once, then every 10 ms up to 1000 times, so it gives up after about 10 seconds plus
// the time spent in the condition.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<pid_t> children_named(const std::string& name) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (!std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses.
        const std::string stat = read_file(entry.path() / "stat");
        const std::size_t name_begin = stat.find('(');
        // Searching from the end finds the real closing parenthesis: "41 (a) b) S 7" gives the
        // name "a) b", then state S and parent 7. The kernel cuts these names to 15 characters, so
        // a longer name never matches.
        const std::size_t name_end = stat.rfind(')');
        if (name_begin == std::string::npos || name_end == std::string::npos ||
            stat.substr(name_begin + 1, name_end - name_begin - 1) != name) {
            continue;
        }
        std::istringstream rest(stat.substr(name_end + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) {
            children.push_back(std::stoi(pid));
        }
    }
    return children;
}

// Needs one earlier conversion under tmpdir, whose private directory must be the only entry.
// Opening a FIFO for writing blocks until someone reads it, so a tracer writing to this name hangs
// until it is killed.
std::filesystem::path block_tracer_output(const std::filesystem::path& tmpdir) {
    const auto entries = list_tree(tmpdir);
    EXPECT_EQ(entries.size(), 1u) << "no conversion ran under " << tmpdir;
    const std::filesystem::path workspace = tmpdir / (entries.empty() ? "" : entries.front());
    EXPECT_EQ(::mkfifo((workspace / "lumiplot-output.svg").c_str(), 0600), 0);
    return workspace;
}

// A program that cannot be run marks the test as failed and yields an empty ChildOutput.
ChildOutput run(const std::string& program, const std::vector<std::string>& arguments) {
    auto output = run_to_completion(program, arguments);
    if (!output) {
        ADD_FAILURE() << "cannot run " << program << ": " << output.error();
        return {};
    }
    return *output;
}

}  // namespace lumiplot::testing
