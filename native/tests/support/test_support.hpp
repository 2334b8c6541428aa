#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/tracer/child_process.hpp"

namespace lumiplot::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A tmpfs of a few pages on a folder of its own, for running out of space or for a folder that
// not even root may write to; unmounted at the end.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& options, unsigned long flags = 0);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    std::string path() const { return folder_.path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }

  private:
    TempDir folder_;
    bool mounted_ = false;
    std::string why_not_;
};

// Sets an environment variable for the scope, then restores what was there.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const char* value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

  private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
void write_executable(const std::string& path, const std::string& script);

// Every entry below the directory, as paths relative to it, sorted.
std::vector<std::string> list_tree(const std::filesystem::path& directory);

// A file of the committed fixtures, or a built executable.
std::string fixture(const std::string& relative_path);
std::string built_executable(const std::string& name);

// Polls the condition for up to ten seconds; whether it came true.
bool eventually(const std::function<bool()>& condition);

// The children of this process whose program has this name (as the kernel names it: the file
// name, cut to 15 characters), running or ended but not yet reaped.
std::vector<pid_t> children_named(const std::string& name);

// Holds the next conversion's real potrace still, as nothing else can: the one private directory
// under tmpdir, which a conversion run with TMPDIR there left and which the next one there is
// lent again, gets a FIFO that nothing reads as its output file, so potrace blocks opening it.
// Returns that directory.
std::filesystem::path block_tracer_output(const std::filesystem::path& tmpdir);

// Runs the program and collects its exit code and outputs; the test fails when it cannot start.
ChildOutput run(const std::string& program, const std::vector<std::string>& arguments = {});

}  // namespace lumiplot::testing
