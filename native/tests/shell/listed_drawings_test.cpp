/*
 * Checks which drawings ListedDrawings holds while lists of images come and go. Each drawing is
 * parked first and then kept under a list number and a position. One list is held at a time: a
 * drawing for a higher number replaces it, and one for a lower number, or for a list given up, is
 * dropped. The fixture points TMPDIR at a folder of its own, so that a test can see whether
 * parking leaves files there.
 */
#include "shell/listed_drawings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace lumiplot::shell {
namespace {

ParkedDrawing parked(std::string source, std::string text) {
    return ParkedDrawing::park(
        Drawing{std::move(source), std::make_shared<const std::string>(std::move(text))});
}

std::vector<std::string> texts(const std::vector<Drawing>& drawings) {
    std::vector<std::string> found;
    for (const Drawing& drawing : drawings) {
        found.push_back(drawing.source + ": " + *drawing.svg);
    }
    return found;
}

// The temporary directory for one test, and TMPDIR pointing into it.
class ListedDrawingsTest : public testing::Test {
  protected:
    void SetUp() override {
        // A folder named after the running test keeps the tests from seeing each other's files.
        folder_ = std::filesystem::path(testing::TempDir()) /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run that ended before TearDown may have left files, which would fail the check that
        // the folder is empty.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path folder_;
};

TEST_F(ListedDrawingsTest, DrawingsComeBackWholeInTheListsOrderAndLeaveNoFileBehind) {
    ListedDrawings drawings;
    // Larger than one read: the text is read back in full.
    const std::string large(3 << 20, 'x');
    // Kept in the order 2, 0, 1, while all must return them as 0, 1, 2.
    drawings.keep(1, 2, parked("/a/c.png", "<svg>c</svg>"));
    drawings.keep(1, 0, parked("/a/a.png", large));
    drawings.keep(1, 1, parked("/a/b.png", "<svg>b</svg>"));

    EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "the drawings wait in files without names";
    ASSERT_TRUE(drawings.find(1, 0).has_value());
    EXPECT_EQ(*drawings.find(1, 0)->svg, large);
    // Compares the shared pointers and not the text, so a second read into a new string would fail
    // here.
    EXPECT_EQ(drawings.find(1, 0)->svg, drawings.find(1, 0)->svg) << "read once, then shared";
    EXPECT_EQ(texts(drawings.all(1)),
              (std::vector<std::string>{"/a/a.png: " + large, "/a/b.png: <svg>b</svg>",
                                        "/a/c.png: <svg>c</svg>"}));
    EXPECT_FALSE(drawings.find(1, 3).has_value());
    EXPECT_FALSE(drawings.find(2, 0).has_value());
}

TEST_F(ListedDrawingsTest, ANewerListReplacesTheOlderAndLateDrawingsOfTheOlderAreDropped) {
    ListedDrawings drawings;
    drawings.keep(3, 0, parked("/old.png", "<svg>old</svg>"));
    drawings.keep(4, 1, parked("/new.png", "<svg>new</svg>"));
    // List 4 is already held, so this drawing of list 3 is dropped and changes nothing.
    drawings.keep(3, 2, parked("/late.png", "<svg>late</svg>"));

    EXPECT_EQ(drawings.list(), 4);
    EXPECT_EQ(texts(drawings.all(3)), std::vector<std::string>{});
    EXPECT_EQ(texts(drawings.all(4)), std::vector<std::string>{"/new.png: <svg>new</svg>"});
    drawings.clear();
    EXPECT_FALSE(drawings.find(4, 1).has_value());
}

TEST_F(ListedDrawingsTest, AListIsKeptFromItsFirstDrawingUntilItIsGivenUp) {
    ListedDrawings drawings;
    // The drawings come before the page tells that it shows their list.
    drawings.keep(2, 0, parked("/a.png", "<svg>a</svg>"));
    drawings.keep(2, 1, parked("/b.png", "<svg>b</svg>"));
    // Giving up list 1 must not touch list 2, whose number is higher.
    drawings.give_up(1);
    EXPECT_EQ(texts(drawings.all(2)),
              (std::vector<std::string>{"/a.png: <svg>a</svg>", "/b.png: <svg>b</svg>"}));

    // Left, its drawings go, and so do those still on their way; the next list's are kept.
    drawings.give_up(2);
    drawings.keep(2, 2, parked("/late.png", "<svg>late</svg>"));
    EXPECT_FALSE(drawings.holds(2));
    drawings.keep(3, 0, parked("/next.png", "<svg>next</svg>"));
    EXPECT_EQ(texts(drawings.all(3)), std::vector<std::string>{"/next.png: <svg>next</svg>"});

    // A new page numbers its lists from the start again.
    drawings.start_over();
    EXPECT_FALSE(drawings.holds(3));
    // List 1 would be too old after lists 2 and 3, had start_over not forgotten the numbers seen.
    drawings.keep(1, 0, parked("/again.png", "<svg>again</svg>"));
    EXPECT_EQ(texts(drawings.all(1)), std::vector<std::string>{"/again.png: <svg>again</svg>"});
}

TEST_F(ListedDrawingsTest, WhereTheTemporaryFolderTakesNoFileTheDrawingIsStillKept) {
    ::setenv("TMPDIR", (folder_ / "gone").c_str(), 1);
    ListedDrawings drawings;
    // TMPDIR names a folder never made, so no file can be created in it; parked must run after the
    // variable is set for this to count.
    drawings.keep(1, 0, parked("/a.png", "<svg>kept</svg>"));
    ASSERT_TRUE(drawings.find(1, 0).has_value());
    EXPECT_EQ(*drawings.find(1, 0)->svg, "<svg>kept</svg>");
}

}  // namespace
}  // namespace lumiplot::shell
