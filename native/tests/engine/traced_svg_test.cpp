#include "engine/conversion/traced_svg.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "engine/common/mapped_text.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::TempDir;

// The closing newline is part of the header, as is the one that ends doctype; the offset test
// counts both.
const std::string declaration = "<?xml version=\"1.0\" standalone=\"no\"?>\n";
const std::string doctype =
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
    " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";
// Path data past the size of the pieces the file is read in.
const std::string long_path = "<path d=\"" + std::string(3u << 20, '1') + "\"/>\n";
// 1 MiB. long_path holds 3 MiB of digits, so whatever follows it lies beyond the first three
// pieces.
const std::size_t piece = 1u << 20;

struct TracedCase {
    const char* name;
    std::string written;
};

class TracedSvg : public ::testing::TestWithParam<TracedCase> {
  protected:
    std::string write(const std::string& text) const {
        const std::string path = folder_ / "traced.svg";
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempDir folder_;
};

// What the file keeps is what the whole text read and cleaned gives, byte for byte, or the same
// failure; and it stays readable once potrace's file has lost its name.
TEST_P(TracedSvg, InItsFileAsReadWhole) {
    const std::string path = write(GetParam().written);
    const auto whole = read_traced_svg(path);
    const auto in_file = open_traced_svg(path);
    // An open descriptor keeps the file's data after its last name is gone, so the read below
    // cannot depend on the path.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The message takes the error from whichever side failed; asking the other one for an error
    // would be invalid.
    ASSERT_EQ(in_file.has_value(), whole.has_value()) << (whole ? in_file.error() : whole.error());
    if (!whole) {
        EXPECT_EQ(in_file.error(), whole.error());
        return;
    }
    const auto text = read_drawing_text(*in_file);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(text->size(), whole->size());
    EXPECT_TRUE(*text == *whole);
}

// No case states its result, since read_traced_svg supplies it. For the document type across
// pieces, "<svg><desc>" is 11 bytes, and with piece - 12 more the "<" lands at index piece - 1,
// the last byte of the first piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracedSvg,
    ::testing::Values(
        TracedCase{"as_potrace_writes_it",
                   declaration + doctype + "<svg>\n" + long_path + "</svg>\n"},
        TracedCase{"small", declaration + doctype + "<svg>\n<path d=\"M0 0\"/>\n</svg>\n"},
        TracedCase{"white_space_around",
                   " \n\t" + declaration + "\n" + doctype + " <svg/>\v\f\r\n "},
        TracedCase{"no_declarations", "<svg>" + long_path + "</svg>"},
        TracedCase{"declaration_within", declaration + "<svg>" + long_path + doctype + "</svg>\n"},
        TracedCase{"declaration_at_the_end", "<svg>" + long_path + "</svg>" + declaration},
        // Its "<" ends the first piece read, its "!" starts the next.
        TracedCase{"document_type_across_pieces",
                   "<svg><desc>" + std::string(piece - 12, 'x') + doctype + "</desc></svg>"},
        TracedCase{"crlf_header_is_kept",
                   "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<svg/>\r\n"},
        TracedCase{"utf8_beyond_ascii", "<svg>" + long_path + "<desc>caf\u00e9</desc></svg>\n"},
        TracedCase{"not_utf8", "<svg>" + long_path + "\xff</svg>\n"},
        TracedCase{"cut_short", declaration + doctype + "<svg>\n" + long_path},
        TracedCase{"closing_tag_before_white_space_of_other_kinds", "<svg></svg>\v\n"},
        TracedCase{"only_declarations", declaration + doctype + "\n"}, TracedCase{"empty", ""}),
    [](const auto& info) { return info.param.name; });

// What potrace writes is not copied: the drawing is the rest of potrace's own file.
TEST(TracedSvgFile, KeepsPotracesOwnFile) {
    const TempDir folder;
    const std::string path = folder / "traced.svg";
    std::ofstream(path, std::ios::binary)
        << declaration + doctype + "<svg>\n" + long_path + "</svg>\n";
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    const auto in_file = open_traced_svg(path);
    ASSERT_TRUE(in_file.has_value()) << in_file.error();
    struct stat kept {};
    ASSERT_EQ(::fstat(in_file->file.get(), &kept), 0);
    // The same inode number on both sides means the descriptor refers to the file that was
    // written, not to a copy.
    EXPECT_EQ(kept.st_ino, written.st_ino);
    // The header is skipped by starting later in the file: the offset is the position of "<svg>",
    // right after the two declarations.
    EXPECT_EQ(in_file->offset, declaration.size() + doctype.size());
}

TEST(TracedSvgFile, IsRefusedWhenItIsNoFile) {
    const TempDir folder;
    const auto missing = open_traced_svg(folder / "missing.svg");
    ASSERT_FALSE(missing.has_value());
    // Both readers must give the same message, so a caller can change from one to the other
    // without its errors changing.
    EXPECT_EQ(missing.error(), read_traced_svg(folder / "missing.svg").error());
    EXPECT_FALSE(open_traced_svg(folder.path()).has_value());
}

// Pages given back are read again from the file, the same bytes; nothing outside the text is
// touched, however wide the part given back. Only a text this large gives its pages back.
TEST(MappedText, GivesBackPagesAndReadsThemAgain) {
    const TempDir folder;
    std::string bytes(33u << 20, '\0');
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<char>('a' + index % 26);
    }
    const std::string path = folder / "text";
    std::ofstream(path, std::ios::binary) << bytes;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::size_t offset = 5000;
    const auto mapped = MappedText::map(file.get(), offset, bytes.size() - offset - 7);
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    const std::string_view text = mapped->text();
    const std::string expected = bytes.substr(offset, bytes.size() - offset - 7);
    ASSERT_TRUE(text == expected);
    const std::string beside(1u << 20, 'z');
    mapped->give_back(text);
    mapped->give_back({text.data() - offset, text.size() + offset + 4096});
    mapped->give_back(beside);
    EXPECT_TRUE(text == expected);
    EXPECT_EQ(beside, std::string(1u << 20, 'z'));
    EXPECT_TRUE(MappedText::map(file.get(), 0, 0).value().text().empty());
}

}  // namespace
}  // namespace lumiplot
