/*
 * Runs the whole-file readers and replace_file against real files in temporary folders. After a
 * replacement the tests look at the bytes under the name, at the mode or kind of the entry, and
 * often at the folder's full listing, where a leftover working file would show. The umask, the
 * file size limit and the signal handler belong to the whole process, so a test that changes one
 * puts it back before it ends.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "engine/common/file_io.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::list_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A view without a copy, so the text has to outlive it. A temporary string given inside a call's
// argument lasts until that call returns, but a span kept from one would dangle.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Follows links, as stat does. The mask drops the file type and keeps the permission, set-id and
// sticky bits: 0100644 gives 0644. If stat fails, the expectation fails and the zeroed struct
// gives 0.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// The process's umask for the scope.
class ScopedUmask {
  public:
    // umask hands back the mask it replaces, which is the value the destructor restores.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Past the size at which the reader asks for the buffer's pages ahead, and not a whole number of
// pages, so that the buffer's ragged ends are filled too.
TEST(ReadRegularFile, ALargeFileIsReadWholeAsBytesAndAsText) {
    const TempDir folder;
    std::string contents(3 * (std::size_t{1} << 20) + 123, '\0');
    for (std::size_t index = 0; index < contents.size(); ++index) {
        // 7 and 26 share no factor, so all 26 letters come up before the pattern repeats. A
        // 4096-byte page shifts it by 14, so a page read into its neighbour's place would not
        // match.
        contents[index] = static_cast<char>('a' + index * 7 % 26);
    }
    const std::string path = folder / "large.txt";
    write_file(path, contents);
    const auto text = read_regular_text_file(path);
    ASSERT_TRUE(text) << text.error();
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of three megabytes.
    EXPECT_TRUE(*text == contents);
    const auto bytes = read_regular_file(path);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == contents);
}

TEST(ReplaceFile, ANewFileGetsTheBytesAndTheUsualMode) {
    const TempDir folder;
    // Fixed here so that the expected mode does not hang on the caller's umask: 0666 less 022 is
    // 0644.
    const ScopedUmask mask(022);
    ASSERT_TRUE(replace_file(folder / "drawing.svg", bytes_of("<svg/>\n")));
    EXPECT_EQ(read_file(folder / "drawing.svg"), "<svg/>\n");
    EXPECT_EQ(mode_of(folder / "drawing.svg"), 0644u);
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"drawing.svg"});
}

TEST(ReplaceFile, AReplacedFileKeepsItsMode) {
    for (const mode_t mode : {0600u, 0755u, 0640u}) {
        const TempDir folder;
        // Longer than the new contents, so that writing over it without cutting it short would
        // leave a tail.
        write_file(folder / "drawing.svg", "old and longer than the new contents");
        // chmod ignores the umask, so the file has exactly this mode. None of the three is the
        // 0644 that a new file gets under the common umask.
        ASSERT_EQ(::chmod((folder / "drawing.svg").c_str(), mode), 0);
        ASSERT_TRUE(replace_file(folder / "drawing.svg", bytes_of("new")));
        EXPECT_EQ(read_file(folder / "drawing.svg"), "new");
        EXPECT_EQ(mode_of(folder / "drawing.svg"), mode);
        EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"drawing.svg"});
    }
}

TEST(ReplaceFile, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
    const TempDir folder;
    std::filesystem::create_directory(folder / "real");
    write_file(folder / "real/drawing.svg", "old");
    // The target is relative to the link's own folder, not to the working directory.
    std::filesystem::create_symlink("real/drawing.svg", folder / "link.svg");
    ASSERT_TRUE(replace_file(folder / "link.svg", bytes_of("new")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.svg"));
    EXPECT_EQ(read_file(folder / "real/drawing.svg"), "new");
}

TEST(ReplaceFile, FailuresLeaveTheOldFileAndNothingElse) {
    const TempDir folder;
    std::filesystem::create_directory(folder / "a folder.svg");
    EXPECT_EQ(replace_file(folder / "a folder.svg", bytes_of("new")).error(),
              "Is a directory (os error 21)");
    EXPECT_EQ(replace_file(folder / "missing/drawing.svg", bytes_of("new")).error(),
              "No such file or directory (os error 2)");
    // A pipe, named or reached by a link, is neither waited on nor replaced.
    ASSERT_EQ(::mkfifo((folder / "pipe.svg").c_str(), 0600), 0);
    std::filesystem::create_symlink("pipe.svg", folder / "link.svg");
    for (const char* name : {"pipe.svg", "link.svg"}) {
        EXPECT_EQ(replace_file(folder / name, bytes_of("new")).error(), not_a_regular_file) << name;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe.svg"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.svg"));
    // Removes the link itself, not the pipe it names, so the listing below still holds the pipe.
    std::filesystem::remove(folder / "link.svg");
    EXPECT_EQ(list_tree(folder.path()), (std::vector<std::string>{"a folder.svg", "pipe.svg"}));
}

// A disk that fills up part way: the file size limit makes the write fail as ENOSPC would.
TEST(ReplaceFile, AWriteThatFailsPartWayLeavesTheOldFileAndNoStrayFile) {
    const TempDir folder;
    write_file(folder / "drawing.svg", "old");
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error instead.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const Status replaced = replace_file(folder / "drawing.svg", bytes_of(std::string(10000, 'x')));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous_handler);
    // Checked only after the limit and the handler are back, because a failed ASSERT returns at
    // once and would leave both changed for later tests.
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "File too large (os error 27)");
    EXPECT_EQ(read_file(folder / "drawing.svg"), "old");
    EXPECT_EQ(list_tree(folder.path()), std::vector<std::string>{"drawing.svg"});
}

}  // namespace
}  // namespace lumiplot
