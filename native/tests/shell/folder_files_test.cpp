/*
 * Builds small folder trees on disk and checks how with_folders_opened turns the paths given into
 * a flat list. A folder gives way, in its own place, to its visible entries sorted by name, while
 * files, missing paths and folders with nothing visible pass through as they are. The last test
 * sorts bare names with comes_before_by_name.
 */
#include "shell/folder_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/notice.hpp"
#include "test_support.hpp"

namespace lumiplot::shell {
namespace {

// The parent folder must exist, since a stream that cannot open its path writes nothing and
// reports nothing here.
void touch(const std::filesystem::path& path) {
    std::ofstream(path) << "x";
}

TEST(FolderFiles, AFolderBringsWhatItHoldsOneLevelDownInNameOrder) {
    const testing::TempDir directory;
    const std::filesystem::path scans = directory / "scans";
    std::filesystem::create_directories(scans / "raw");
    for (const char* name : {"scan 10.png", "scan 2.TIF", "Notes.txt", "a.bmp", ".hidden.png"}) {
        touch(scans / name);
    }
    touch(scans / "raw" / "deeper.png");
    touch(directory / "alone.gif");

    const auto opened =
        with_folders_opened({(directory / "alone.gif"), scans.string(), (directory / "gone.png")});
    // The subfolder raw is listed itself but not opened, so deeper.png is absent, and .hidden.png
    // is left out for its leading dot.
    const std::vector<std::string> expected = {
        (directory / "alone.gif"),       (scans / "a.bmp").string(),
        (scans / "Notes.txt").string(),  (scans / "raw").string(),
        (scans / "scan 2.TIF").string(), (scans / "scan 10.png").string(),
        (directory / "gone.png"),
    };
    EXPECT_EQ(opened, expected);
}

// Nothing to list: the folder stays itself, and the window names it.
TEST(FolderFiles, AFolderOfNothingVisibleIsNamed) {
    const testing::TempDir directory;
    const std::filesystem::path empty = directory / "empty";
    std::filesystem::create_directory(empty);
    touch(empty / ".thumbnail.png");
    const auto opened = with_folders_opened({empty.string()});
    EXPECT_EQ(opened, std::vector<std::string>{empty.string()});
    EXPECT_EQ(refusal_of(opened), (Notice{"\u201C"
                                          "empty"
                                          "\u201D holds no image Lumiplot reads",
                                          ""}));
}

TEST(FolderFiles, NamesGoAsFileManagersShowThem) {
    std::vector<std::string> names = {"b10", "B2", "a", "b02x", "b2", "10", "9", "a.png", "A"};
    // Digit runs compare as numbers, so b2 comes before b10, and b02x lands between them because
    // 02 counts as 2. Names that differ in case alone still get a fixed order, A before a.
    std::ranges::sort(names, comes_before_by_name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"9", "10", "A", "a", "a.png", "B2", "b2", "b02x", "b10"}));
}

}  // namespace
}  // namespace lumiplot::shell
