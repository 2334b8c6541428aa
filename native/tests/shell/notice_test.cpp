#include "shell/notice.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "engine/decode/decoder.hpp"
#include "shell/saved_notice.hpp"

namespace lumiplot::shell {
namespace {

struct TraceCase {
    std::string path;
    bool traced;
};

TEST(Notice, TheWindowDecidesByExtensionAsThePageDoes) {
    const TraceCase cases[] = {
        {"/home/me/photo.png", true},
        {"/home/me/PHOTO.PNG", true},
        {"/home/me/scan.JpEg", true},
        {"/home/me/a.jpg", true},
        {"/home/me/a.webp", true},
        {"/home/me/a.avif", true},
        {"/home/me/.png", true},
        // A folder named like an image goes to the conversion, which then fails.
        {"/home/me/images.png", true},
        // The text after the last dot of the whole path: a dotted folder counts.
        {"/home/me/old.files/scan", false},
        {"/home/me/scan", false},
        // No dot at all: the whole path is taken as the extension.
        {"PNG", true},
        {"/home/me/notes.txt", false},
        {"/home/me/photo.png.gz", false},
        {"/home/me/photo.png/", false},
        // Every format the conversion reads.
        {"/home/me/a.gif", true},
        {"/home/me/a.TIFF", true},
        {"/home/me/a.bmp", true},
        {"/home/me/a.qoi", true},
        {"/home/me/a.ff", true},
        {"/home/me/a.svg", false},
    };
    for (const TraceCase& expected : cases) {
        EXPECT_EQ(page_traces(expected.path), expected.traced) << expected.path;
    }
}

// The page's own list, as its script states it.
std::vector<std::string> page_extensions() {
    std::ifstream source(LUMIPLOT_PAGE_SOURCE, std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(source), {}};
    std::smatch list;
    EXPECT_TRUE(std::regex_search(page, list, std::regex(R"(ACCEPTED_EXTENSIONS = \[([^\]]*)\])")));
    std::vector<std::string> extensions;
    const std::string items = list[1];
    const std::regex quoted(R"rx("([^"]*)")rx");
    for (auto item = std::sregex_iterator(items.begin(), items.end(), quoted);
         item != std::sregex_iterator(); ++item) {
        extensions.push_back((*item)[1]);
    }
    return extensions;
}

// The page's own list stands in where a shell does not hand it the engine's: the same one.
TEST(Notice, ThePagesExtensionsAreTheWindows) {
    const auto extensions = page_extensions();
    ASSERT_FALSE(extensions.empty());
    for (const std::string& extension : extensions) {
        EXPECT_TRUE(page_traces("/home/me/image." + extension)) << extension;
    }
    const auto engine = readable_extensions();
    EXPECT_EQ(extensions, std::vector<std::string>(engine.begin(), engine.end()));
}

struct RefusalCase {
    std::vector<std::string> paths;
    std::optional<Notice> notice;
};

TEST(Notice, FilesThePageWouldPassOverAreNamed) {
    const Notice not_an_image{"\u201Cnotes.txt\u201D is not an image Lumiplot reads", ""};
    const RefusalCase cases[] = {
        {{}, std::nullopt},
        {{"/home/me/mark.png"}, std::nullopt},
        {{"/home/me/notes.txt"}, not_an_image},
        // Several are listed, each with what became of it.
        {{"/home/me/mark.png", "/home/me/notes.txt"}, std::nullopt},
        {{"/home/me/notes.txt", "/home/me/mark.png"}, std::nullopt},
        {{"/home/me/notes.txt", "/home/me/notes.md"}, std::nullopt},
        {{"/home/me/old.files/scan"},
         Notice{"\u201Cscan\u201D is not an image Lumiplot reads", ""}},
    };
    for (const RefusalCase& expected : cases) {
        EXPECT_EQ(refusal_of(expected.paths), expected.notice)
            << testing::PrintToString(expected.paths);
    }
}

struct FailureCase {
    std::string path;
    std::string message;
    Notice notice;
};

TEST(Notice, FailuresNameTheFileAndTheirCause) {
    const FailureCase cases[] = {
        // Where the image could not be decoded, the reader's words say why.
        {"/tmp/fake.png",
         "Failed to open image: Invalid PNG image: end of stream",
         {"\u201Cfake.png\u201D could not be traced", "Invalid PNG image: end of stream"}},
        {"/tmp/huge.png",
         "Failed to open image: Memory limit exceeded",
         {"\u201Chuge.png\u201D could not be traced", "Memory limit exceeded"}},
        {"/tmp/big.png",
         "potrace failed: terminated by signal 9 (Killed)",
         {"\u201Cbig.png\u201D could not be traced",
          "potrace failed: terminated by signal 9 (Killed)"}},
        // The drawing that could not be read back is no file of the user's.
        {"/tmp/images.png/",
         "Is a directory (os error 21)",
         {"\u201Cimages.png\u201D could not be traced", "Is a directory (os error 21)"}},
        // A file that cannot be read at all is named as a paste names it, with the system's words
        // alone.
        {"/tmp/gone.png",
         "Failed to open image: No such file or directory (os error 2)",
         {"\u201Cgone.png\u201D could not be opened", "No such file or directory"}},
        {"/tmp/images.png",
         "Failed to open image: Is a directory (os error 21)",
         {"\u201Cimages.png\u201D could not be opened", "Is a directory"}},
        {"/tmp/secret.png",
         "Failed to open image: Permission denied (os error 13)",
         {"\u201Csecret.png\u201D could not be opened", "Permission denied"}},
        {"/tmp/pipe.png",
         "Failed to open image: not a regular file",
         {"\u201Cpipe.png\u201D could not be opened", "Not a regular file"}},
        // A name that is not UTF-8 is shown as the desktop shows it.
        {"/tmp/caf\xe9.png",
         "Failed to open image: No such file or directory (os error 2)",
         {"\u201Ccaf\uFFFD.png\u201D could not be opened", "No such file or directory"}},
    };
    for (const FailureCase& expected : cases) {
        const FailureKind kind = failure_kind(expected.message);
        EXPECT_EQ(conversion_failed(expected.path, kind, expected.message), expected.notice)
            << expected.message;
        // A list says the same beside the file's name.
        const Notice verdict = failure_verdict(kind, expected.message);
        EXPECT_TRUE(expected.notice.title.ends_with("\u201D " + verdict.title)) << verdict.title;
        EXPECT_EQ(verdict.cause, expected.notice.cause);
    }
}

TEST(Notice, UnreadableFilesGiveTheSystemsWordsAlone) {
    EXPECT_EQ(unreadable("/tmp/gone.png", "No such file or directory (os error 2)"),
              (Notice{"\u201Cgone.png\u201D could not be opened", "No such file or directory"}));
    EXPECT_EQ(unreadable("/tmp/pipe.png", "not a regular file"),
              (Notice{"\u201Cpipe.png\u201D could not be opened", "Not a regular file"}));
    EXPECT_EQ(clipboard_without_image(), (Notice{"The clipboard holds no image", ""}));
}

}  // namespace
}  // namespace lumiplot::shell

namespace lumiplot::shell {
namespace {

// What was written and where, calmly, with the folder to open; nothing written, nothing told.
TEST(Notice, SavedFilesAreToldWithTheirFolder) {
    const std::vector<std::string> one = {"/home/me/Pictures/logo.svg"};
    EXPECT_EQ(saved(one), (Notice{"Saved \u201Clogo.svg\u201D", "in /home/me/Pictures",
                                  NoticeTone::calm, "/home/me/Pictures"}));
    const std::vector<std::string> three = {"/tmp/out/a.svg", "/tmp/out/b.svg", "/tmp/out/c.svg"};
    EXPECT_EQ(saved(three),
              (Notice{"Saved 3 drawings", "in /tmp/out", NoticeTone::calm, "/tmp/out"}));
    EXPECT_EQ(saved(std::vector<std::string>{}), std::nullopt);
    // Failures stay alerts.
    EXPECT_EQ(unreadable("/tmp/gone.png", "No such file or directory").tone, NoticeTone::alert);
}

}  // namespace
}  // namespace lumiplot::shell
