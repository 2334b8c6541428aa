/*
 * Saves drawings in two steps and compares the result with what is on disk. plan_save_all gives
 * each image a path in the folder, files_in_the_way tells which of those paths are taken, and
 * save_all writes the plan and sorts its files into written and not written. A failure is recorded
 * for its own file and the rest are still tried. The saved bytes are also held against those of
 * the command line tool, and a small mounted disk provides folders that cannot be written to.
 */
#include "engine/output/save_all.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "engine/conversion/vectorize.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::built_executable;
using testing::fixture;
using testing::list_tree;
using testing::read_file;
using testing::run;
using testing::SmallDisk;
using testing::TempDir;
using testing::write_file;

// The text sits behind a shared pointer to a const string, so copies of a Tracing can share one
// drawing.
Tracing tracing_of(std::string image, std::string svg) {
    return {std::move(image), std::make_shared<const std::string>(std::move(svg))};
}

struct NameCase {
    const char* image;
    const char* svg;
};

// Only a dot in the last part of the path counts, and not one that starts the name:
// "/a.b/no-extension" has nothing to replace, and ".hidden" keeps its whole name.
TEST(SvgFileName, IsTheImagesNameWithItsLastExtensionReplaced) {
    for (const auto& [image, svg] : std::initializer_list<NameCase>{
             {"/pictures/photo.jpg", "photo.svg"},
             {"My Logo.PNG", "My Logo.svg"},
             {"/scans/archive.tar.gz", "archive.tar.svg"},
             {"/a.b/no-extension", "no-extension.svg"},
             {"/home/me/.hidden", ".hidden.svg"},
             {"/home/me/.hidden.png", ".hidden.svg"},
         }) {
        EXPECT_EQ(svg_file_name_for(image), svg) << image;
    }
}

// The files in order, the second image of a name reported in the command line's words; what
// was in the folder stays in the way of the names it holds only.
TEST(SaveAll, PlansOneFilePerNameAndNamesWhatIsInTheWay) {
    const TempDir folder;
    write_file(folder / "a.svg", "an older drawing");
    std::filesystem::create_directory(folder / "c.svg");
    // A link to nothing: a check that followed it would find no file, yet the name is taken and
    // has to be reported.
    std::filesystem::create_symlink("nowhere", folder / "d.svg");
    const SaveAllPlan plan =
        plan_save_all({tracing_of("/one/a.png", "A"), tracing_of("/one/b.webp", "B"),
                       tracing_of("/two/a.jpg", "A2"), tracing_of("/one/c.avif", "C"),
                       tracing_of("/one/d.png", "D")},
                      folder.path());
    // Five entries for four names: the second a.svg stays in the plan, marked with the image that
    // took the name first.
    ASSERT_EQ(plan.files.size(), 5u);
    EXPECT_EQ(plan.files[1].path, folder / "b.svg");
    EXPECT_EQ(plan.files[2].conflict, "/one/a.png");
    // a.svg is listed once although two entries of the plan lead to it, and b.svg is absent
    // because nothing holds that name.
    EXPECT_EQ(files_in_the_way(plan),
              (std::vector<std::string>{folder / "a.svg", folder / "c.svg", folder / "d.svg"}));

    // Names in the way do not stop the saving: the older a.svg is replaced, while the folder c.svg
    // makes its own entry fail and d.svg after it is still written.
    const SaveAllOutcome outcome = save_all(plan);
    EXPECT_EQ(outcome.written,
              (std::vector<std::string>{folder / "a.svg", folder / "b.svg", folder / "d.svg"}));
    // In the plan's order: the repeated name is its third entry, the folder its fourth.
    ASSERT_EQ(outcome.not_written.size(), 2u);
    EXPECT_EQ(outcome.not_written[0].path, folder / "a.svg");
    EXPECT_EQ(outcome.not_written[0].cause,
              folder / "a.svg" + " is already the tracing of /one/a.png");
    EXPECT_EQ(outcome.not_written[1].path, folder / "c.svg");
    EXPECT_EQ(outcome.not_written[1].cause, "Is a directory (os error 21)");

    // "A" and not "A2": the later image of the same name must not overwrite the first. The newline
    // is added in saving.
    EXPECT_EQ(read_file(folder / "a.svg"), "A\n");
    EXPECT_EQ(read_file(folder / "b.svg"), "B\n");
    // The link is replaced by a plain file, and the listing below shows that no file "nowhere" was
    // made through it.
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "d.svg"));
    EXPECT_EQ(read_file(folder / "d.svg"), "D\n");
    EXPECT_EQ(list_tree(folder.path()),
              (std::vector<std::string>{"a.svg", "b.svg", "c.svg", "d.svg"}));
}

// The drawings as the window holds them, saved all at once and one by one (Save As), against
// what the command line writes for the same images: byte for byte, whatever was in the folder
// before, and each ending in one newline that the drawing's own text does not have.
TEST(SaveAll, SaveAllAndSaveAsWriteExactlyWhatTheCommandLineWrites) {
    const TempDir folder;
    const std::vector<std::string> images{fixture("conversion/disc.png"),
                                          fixture("conversion/disc-transparent.png"),
                                          fixture("mark.png")};
    // Not created here, unlike the two folders below, so the tool has to make it.
    const std::string by_command_line = folder / "by command line";
    const ChildOutput traced = run(built_executable("lumiplot-trace"),
                                   {"-o", by_command_line, images[0], images[1], images[2]});
    ASSERT_EQ(traced.exit_code, 0) << traced.standard_error;

    std::vector<Tracing> tracings;
    for (const std::string& image : images) {
        auto svg = vectorize(image);
        ASSERT_TRUE(svg) << svg.error();
        tracings.push_back(tracing_of(image, std::move(*svg)));
    }
    const std::string saved = folder / "saved";
    std::filesystem::create_directory(saved);
    // One name is taken beforehand, and all three files must still count as written.
    write_file(saved + "/disc.svg", "an older drawing");
    const SaveAllOutcome outcome = save_all(plan_save_all(tracings, saved));
    EXPECT_EQ(outcome.written.size(), 3u);
    EXPECT_TRUE(outcome.not_written.empty());

    const std::vector<std::string> names = list_tree(by_command_line);
    // In byte order, where '-' (45) comes before '.' (46). Spelling the names out also keeps the
    // loop below from passing on an empty list.
    EXPECT_EQ(names, (std::vector<std::string>{"disc-transparent.svg", "disc.svg", "mark.svg"}));
    EXPECT_EQ(list_tree(saved), names);
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(saved + "/" + name), read_file(by_command_line + "/" + name)) << name;
    }

    const std::string saved_as = folder / "saved as";
    std::filesystem::create_directory(saved_as);
    for (const Tracing& tracing : tracings) {
        const std::string name = svg_file_name_for(tracing.image);
        write_file(saved_as + "/" + name, "an older drawing");
        ASSERT_TRUE(replace_svg_file(saved_as + "/" + name, *tracing.svg));
        const std::string written = read_file(saved_as + "/" + name);
        EXPECT_EQ(written, read_file(by_command_line + "/" + name)) << name;
        // With the check after it, this pins exactly one newline at the end: the drawing has none
        // and the file has one more byte than the drawing.
        EXPECT_EQ(written, *tracing.svg + "\n") << name;
        EXPECT_FALSE(tracing.svg->ends_with('\n')) << name;
    }
    EXPECT_EQ(list_tree(saved_as), names);
}

// One way for a folder to fail. Flags of 0 leave the disk as mounted, others are applied by a
// remount once the files are in place. The cause is expected for both drawings.
struct FailingFolder {
    const char* name;
    const char* mount_options;
    unsigned long mount_flags;
    bool filled;
    const char* cause;
};

// Space runs out, or the folder is read-only (to root as well): no file is written, none is
// left half written, and the drawing that was there keeps its bytes.
class SaveAllIntoAFailingFolder : public ::testing::TestWithParam<FailingFolder> {};

TEST_P(SaveAllIntoAFailingFolder, NamesEveryFileNotWrittenAndLosesNothing) {
    const FailingFolder& folder = GetParam();
    // Mounted writable to be filled, then made read-only where asked.
    const SmallDisk disk(folder.mount_options);
    // Mounting usually needs privileges, so without a disk the test is skipped rather than failed.
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    write_file(disk / "logo.svg", "an older drawing");
    // With pages of 4 KiB, 64k is 16 pages: the filler takes 15 and the older drawing the last
    // one.
    if (folder.filled) {
        // Every page of the disk but the older drawing's.
        write_file(disk / "filler", std::string(60 * 1024, 'x'));
    }
    if (folder.mount_flags != 0) {
        // A remount changes the flags of the mounted disk and keeps its files, so the older
        // drawing is still there to be protected.
        ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT | folder.mount_flags,
                          folder.mount_options),
                  0);
    }
    // Taken after the filling, so it includes the filler. Equality at the end shows that nothing
    // was added or lost.
    const std::vector<std::string> before = list_tree(disk.path());
    // Larger than what is left of the disk's last page.
    const std::string drawing = "<svg>" + std::string(8192, ' ') + "</svg>";
    const SaveAllPlan plan = plan_save_all(
        {tracing_of("/pictures/logo.png", drawing), tracing_of("/pictures/icon.png", drawing)},
        disk.path());
    // Planning succeeds even in a folder that cannot be written to; the failure appears only in
    // saving.
    EXPECT_EQ(files_in_the_way(plan), std::vector<std::string>{disk / "logo.svg"});

    const SaveAllOutcome outcome = save_all(plan);
    EXPECT_TRUE(outcome.written.empty());
    ASSERT_EQ(outcome.not_written.size(), 2u);
    EXPECT_EQ(outcome.not_written[0].path, disk / "logo.svg");
    EXPECT_EQ(outcome.not_written[0].cause, folder.cause);
    // The second drawing has a free name and fails all the same, with its own entry and cause.
    EXPECT_EQ(outcome.not_written[1].path, disk / "icon.svg");
    EXPECT_EQ(outcome.not_written[1].cause, folder.cause);
    EXPECT_EQ(read_file(disk / "logo.svg"), "an older drawing");
    EXPECT_EQ(list_tree(disk.path()), before);
}

// The last argument turns each case's name into part of the test's name, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, SaveAllIntoAFailingFolder,
                         ::testing::Values(FailingFolder{"full", "size=64k", 0, true,
                                                         "No space left on device (os error 28)"},
                                           FailingFolder{"read_only", "size=64k", MS_RDONLY, false,
                                                         "Read-only file system (os error 30)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumiplot
