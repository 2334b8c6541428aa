/*
 * Checks clean_svg by exact string comparison, one case per input. Each case gives the text that
 * must be left once the XML declaration and the document type are cut out and white space is
 * trimmed from both ends. The inputs are mostly built from the two constants, so a case can repeat
 * a piece, move it or split it around another.
 */
#include "engine/svg/clean_svg.hpp"

#include <gtest/gtest.h>

namespace lumiplot {
namespace {

// The line feed belongs to the piece: in declaration_twice the second copy sits inside the
// element, where trimming at the ends could not remove a leftover line end. A header with CR LF or
// single quotes differs from this text and stays.
const std::string declaration = "<?xml version=\"1.0\" standalone=\"no\"?>\n";
const std::string doctype =
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"\n"
    " \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">\n";

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct CleanCase {
    const char* name;
    std::string input;
    std::string expected;
};

class CleanSvg : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanSvg, RemovesBothHeaderPiecesAndTrims) {
    EXPECT_EQ(clean_svg(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanSvg,
    ::testing::Values(
        CleanCase{"tracer_output", declaration + doctype + "<svg>\n<path/>\n</svg>\n",
                  "<svg>\n<path/>\n</svg>"},
        CleanCase{"crlf_header_is_kept", "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<svg/>\r\n",
                  "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<svg/>"},
        CleanCase{"single_quotes_are_kept", "<?xml version='1.0' standalone='no'?>\n<svg/>",
                  "<?xml version='1.0' standalone='no'?>\n<svg/>"},
        CleanCase{"declaration_twice", declaration + "<svg>" + declaration + "</svg>",
                  "<svg></svg>"},
        CleanCase{"pieces_anywhere", "<svg>" + doctype + "</svg>", "<svg></svg>"},
        // Removed from left to right without overlap, declarations first: what their removal
        // joins is looked at again only for the document type.
        CleanCase{"declarations_back_to_back", declaration + declaration + "<svg/>" + declaration,
                  "<svg/>"},
        CleanCase{"declaration_inside_a_declaration",
                  declaration.substr(0, 10) + declaration + declaration.substr(10) + "<svg/>",
                  declaration + "<svg/>"},
        CleanCase{"document_type_joined_by_a_removal",
                  doctype.substr(0, 20) + declaration + doctype.substr(20) + "<svg/>", "<svg/>"},
        CleanCase{"nothing_but_pieces", " \n" + declaration + doctype + "\t\n", ""},
        CleanCase{"unicode_white_space_at_the_ends",
                  "\u3000\u00A0 <svg>\u00A0 inner \u2028</svg>\n \u00A0\u0085\u205F",
                  "<svg>\u00A0 inner \u2028</svg>"},
        CleanCase{"other_characters_stay", "\u200B<svg/>\u200B", "\u200B<svg/>\u200B"},
        CleanCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumiplot
