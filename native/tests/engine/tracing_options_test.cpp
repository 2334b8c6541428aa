#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/conversion/vectorize.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/render/render_drawing.hpp"
#include "engine/resample/enlarge_to_bmp.hpp"
#include "engine/svg/clean_svg.hpp"
#include "test_support.hpp"

// Each tracing option through the real potrace, on small images whose ink is known.

namespace lumiplot {
namespace {

using testing::fixture;
using testing::TempDir;

std::string traced(const std::string& image, const TraceOptions& options = {}) {
    const auto svg = vectorize(fixture(image), {}, {}, {}, options);
    EXPECT_TRUE(svg.has_value()) << image << ": " << (svg ? "" : svg.error());
    return svg.value_or("");
}

struct InkMask {
    std::uint32_t width = 0, height = 0;
    std::vector<bool> ink;
};

// Black in the fixture is ink.
InkMask mask_of(const std::string& image) {
    const auto picture = read_image(fixture(image));
    EXPECT_TRUE(picture && picture->layout() == PixelLayout::grey8) << image;
    if (!picture || picture->layout() != PixelLayout::grey8) {
        return {};
    }
    InkMask mask{picture->width(), picture->height(), {}};
    for (std::uint32_t y = 0; y < mask.height; ++y) {
        for (const std::uint8_t level : picture->row<std::uint8_t>(y)) {
            mask.ink.push_back(level < 128);
        }
    }
    return mask;
}

// Where the drawing, rendered at the image's size, covers at least half of a pixel.
InkMask drawn_ink(const std::string& svg, std::uint32_t width, std::uint32_t height) {
    const auto rendered = render_drawing(svg, width, height);
    EXPECT_TRUE(rendered.has_value()) << (rendered ? "" : rendered.error());
    InkMask mask{width, height, std::vector<bool>(std::size_t{width} * height)};
    if (rendered) {
        for (std::size_t at = 0; at < mask.ink.size(); ++at) {
            mask.ink[at] = rendered->coverage[at] >= 128;
        }
    }
    return mask;
}

// The share of pixels, in columns before `columns` (all where 0), where both agree.
double agreement(const InkMask& drawn, const InkMask& expected, std::uint32_t columns = 0) {
    const std::uint32_t end = columns != 0 ? columns : expected.width;
    std::size_t same = 0;
    for (std::uint32_t y = 0; y < expected.height; ++y) {
        for (std::uint32_t x = 0; x < end; ++x) {
            const std::size_t at = std::size_t{y} * expected.width + x;
            same += drawn.ink[at] == expected.ink[at];
        }
    }
    return static_cast<double>(same) / (std::size_t{end} * expected.height);
}

double share_of_ink(const InkMask& mask) {
    return static_cast<double>(std::ranges::count(mask.ink, true)) / mask.ink.size();
}

struct InkCase {
    const char* name;
    const char* image;
    const char* expected_ink;  // black where the image holds ink, as a peer or its maker sees it
    TraceOptions options;
    std::uint32_t columns;  // compared before this column; 0: everywhere
    double least_with_option;
    double most_without;  // the fixed conversion's, which fails on these images
};

class FindsTheInk : public ::testing::TestWithParam<InkCase> {};

TEST_P(FindsTheInk, ThatTheFixedConversionMisses) {
    const InkCase& ink = GetParam();
    const InkMask expected = mask_of(ink.expected_ink);
    ASSERT_FALSE(expected.ink.empty());
    const double with_option =
        agreement(drawn_ink(traced(ink.image, ink.options), expected.width, expected.height),
                  expected, ink.columns);
    const double without = agreement(drawn_ink(traced(ink.image), expected.width, expected.height),
                                     expected, ink.columns);
    EXPECT_GE(with_option, ink.least_with_option);
    EXPECT_LE(without, ink.most_without);
}

TraceOptions automatic() {
    TraceOptions options;
    options.auto_threshold = true;
    return options;
}

TraceOptions inverted() {
    TraceOptions options;
    options.invert = true;
    return options;
}

TraceOptions following_the_paper() {
    TraceOptions options;
    options.local_threshold = true;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Images, FindsTheInk,
    ::testing::Values(
        // #cfcfcf on white: lighter than the fixed cut-off, so nothing was traced.
        InkCase{"light_grey_logo_automatic", "tracing/grey-logo.png", "tracing/grey-logo-ink.png",
                automatic(), 0, 0.98, 0.6},
        // Light on transparency, its transparent pixels stored black.
        InkCase{"light_icon_on_transparency_automatic", "tracing/light-icon.png",
                "tracing/light-icon-ink.png", automatic(), 0, 0.98, 0.4},
        // White letters on black: traced as holes in a black box before.
        InkCase{"white_text_on_black_inverted", "tracing/white-text.png",
                "tracing/white-text-ink.png", inverted(), 0, 0.97, 0.05},
        // The shaded margin of a scan swallowed the start of every line; against Sauvola's
        // local threshold, in the margin and the lines' first words, then the whole page.
        InkCase{"scan_line_starts_local", "tracing/scan.png", "tracing/scan-ink.png",
                following_the_paper(), 48, 0.9, 0.5},
        InkCase{"scan_local", "tracing/scan.png", "tracing/scan-ink.png", following_the_paper(), 0,
                0.92, 0.8}),
    [](const auto& info) { return std::string(info.param.name); });

// The line starts one by one: in every band of eight rows where the peer finds text, the first
// ink is where the peer's is.
TEST(LocalThreshold, KeepsTheStartOfEveryLineOfAScan) {
    const InkMask expected = mask_of("tracing/scan-ink.png");
    ASSERT_FALSE(expected.ink.empty());
    const InkMask drawn = drawn_ink(traced("tracing/scan.png", following_the_paper()),
                                    expected.width, expected.height);
    const auto first_ink = [](const InkMask& mask, std::uint32_t top) {
        for (std::uint32_t x = 0; x < mask.width; ++x) {
            for (std::uint32_t y = top; y < std::min(top + 8, mask.height); ++y) {
                if (mask.ink[std::size_t{y} * mask.width + x]) {
                    return static_cast<int>(x);
                }
            }
        }
        return -1;
    };
    // The heading and the paragraph's lines, not the faint rule between them; below them the
    // page is torn and lit from the side.
    for (const std::uint32_t top : {8, 16, 24, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120}) {
        const int peer = first_ink(expected, top);
        if (peer >= 0) {
            EXPECT_NEAR(first_ink(drawn, top), peer, 2) << "rows from " << top;
        }
    }
}

struct PotraceRule {
    const char* name;
    TraceOptions options;
    std::vector<std::string> potrace_options;  // what potrace itself is told of the full raster
    std::uint32_t factor;
};

class SameAsPotraceOnTheFullRaster : public ::testing::TestWithParam<PotraceRule> {};

// The 1-bit raster decides as potrace decides from the full 8-bit one: its -k blacklevel for the
// threshold, its -i for invert where no pixel is transparent, at every enlargement.
TEST_P(SameAsPotraceOnTheFullRaster, OnARealPhoto) {
    const PotraceRule& rule = GetParam();
    const std::string photo = fixture("conversion/photo.jpg");
    const TempDir directory;
    const auto image = read_image(photo);
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_TRUE(enlarge_to_bmp(*image, directory / "full.bmp", RasterKind::full, nullptr, {}, {},
                               rule.factor)
                    .has_value());
    std::vector<std::string> arguments{
        directory / "full.bmp", "-s",   "-o",         directory / "full.svg",
        "--turdsize",           "30",   "--alphamax", "0.8",
        "--opttolerance",       "0.05", "--flat"};
    arguments.insert(arguments.end(), rule.potrace_options.begin(), rule.potrace_options.end());
    const ChildOutput potrace = testing::run(testing::built_executable("potrace"), arguments);
    ASSERT_EQ(potrace.exit_code, 0) << potrace.standard_error;
    EXPECT_EQ(traced("conversion/photo.jpg", rule.options),
              clean_svg(testing::read_file(directory / "full.svg")));
}

TraceOptions with_threshold(double threshold) {
    TraceOptions options;
    options.threshold = threshold;
    return options;
}

TraceOptions enlarged(unsigned scale) {
    TraceOptions options;
    options.scale = scale;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SameAsPotraceOnTheFullRaster,
    ::testing::Values(PotraceRule{"threshold_0_2", with_threshold(0.2), {"-k", "0.2"}, 3},
                      PotraceRule{"threshold_0_35", with_threshold(0.35), {"-k", "0.35"}, 3},
                      PotraceRule{"threshold_0_8", with_threshold(0.8), {"-k", "0.8"}, 3},
                      PotraceRule{"inverted", inverted(), {"-i"}, 3},
                      PotraceRule{"enlarged_twice", enlarged(2), {}, 2},
                      PotraceRule{"not_enlarged", enlarged(1), {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages that traced well keep their drawing byte for byte under the automatic threshold.
TEST(AutomaticThreshold, KeepsTheDrawingOfDarkInkOnWhite) {
    for (const char* image : {"tracing/dark-text.png", "conversion/disc.png", "mark.png",
                              "tracing/scan.png", "conversion/photo.jpg"}) {
        EXPECT_EQ(traced(image, automatic()), traced(image)) << image;
    }
}

// Every member set to what it means when left alone: the fixed conversion's bytes.
TEST(TraceOptions, SpelledOutDefaultsTraceTheSameBytes) {
    TraceOptions spelled;
    spelled.threshold = 0.5;
    spelled.turdsize = 30;
    spelled.alphamax = 0.8;
    spelled.opttolerance = 0.05;
    spelled.scale = 3;
    spelled.size = DrawingSize::traced;
    for (const char* image : {"conversion/photo.jpg", "conversion/photo-transparent.png",
                              "conversion/photo-float.tif", "mark.png"}) {
        EXPECT_EQ(traced(image, spelled), traced(image)) << image;
    }
}

// What lumiplot-trace printed of the photo before there were options, less its last newline, by
// both routes of the conversion.
TEST(TraceOptions, DefaultsDrawWhatTheFixedConversionDrew) {
    std::string fixed = testing::read_file(fixture("tracing/photo.svg"));
    ASSERT_TRUE(fixed.ends_with('\n'));
    fixed.pop_back();
    EXPECT_EQ(traced("conversion/photo.jpg"), fixed);
    const auto file = vectorize_to_file(fixture("conversion/photo.jpg"), {}, {}, {}, {});
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(read_drawing_text(*file).value_or(""), fixed);
}

TEST(Threshold, MoreOfThePhotoIsInkAsItRises) {
    double previous = -1;
    for (const double threshold : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        TraceOptions options;
        options.threshold = threshold;
        const double ink =
            share_of_ink(drawn_ink(traced("conversion/photo.jpg", options), 213, 171));
        EXPECT_GT(ink, previous) << threshold;
        previous = ink;
    }
    EXPECT_GT(previous, 0.99);
}

// How often the command letter stands in the drawing's path data.
std::size_t count_of(const std::string& svg, char command) {
    std::size_t count = 0;
    for (std::size_t at = svg.find(" d=\""); at != std::string::npos;
         at = svg.find(" d=\"", at + 1)) {
        const std::size_t end = svg.find('"', at + 4);
        count += std::count(svg.begin() + at + 4, svg.begin() + end, command);
    }
    return count;
}

constexpr char subpath = 'M';
constexpr char curve = 'c';

TEST(Turdsize, DropsSpecksUpToItsAreaOnTheTracedRaster) {
    // Six specks each of 1, 2, 3 and 5 pixels square: 9, 36, 81 and 225 pixels enlarged.
    const auto specks_left = [](unsigned turdsize) {
        TraceOptions options;
        options.turdsize = turdsize;
        return count_of(traced("tracing/specks.png", options), subpath);
    };
    EXPECT_EQ(specks_left(0), 24u);
    EXPECT_EQ(count_of(traced("tracing/specks.png"), subpath), 18u);
    EXPECT_EQ(specks_left(150), 6u);
    EXPECT_EQ(specks_left(1000), 0u);
}

TEST(Alphamax, ZeroKeepsEveryCornerWithNoCurve) {
    TraceOptions sharp;
    sharp.alphamax = 0;
    EXPECT_EQ(count_of(traced("conversion/disc.png", sharp), curve), 0u);
    EXPECT_GT(count_of(traced("conversion/disc.png"), curve), 0u);
}

TEST(Opttolerance, ZeroJoinsNoCurvesAndALargerOneJoinsMore) {
    const auto segments = [](double tolerance) {
        TraceOptions options;
        options.opttolerance = tolerance;
        return traced("tracing/white-text.png", options).size();
    };
    EXPECT_GT(segments(0), segments(0.05));
    EXPECT_GT(segments(0.05), segments(1));
}

std::string root_element(const std::string& svg) {
    return svg.substr(0, svg.find('>') + 1);
}

std::string after_root_element(const std::string& svg) {
    return svg.substr(svg.find('>') + 1);
}

TEST(Scale, EnlargesTheTracedRasterThatManyTimes) {
    const InkMask fixed = drawn_ink(traced("tracing/grey-logo.png", automatic()), 72, 48);
    for (const unsigned scale : {1u, 2u}) {
        TraceOptions options = automatic();
        options.scale = scale;
        const std::string svg = traced("tracing/grey-logo.png", options);
        const std::string side = std::to_string(72 * scale) + ".000000pt";
        EXPECT_NE(root_element(svg).find("width=\"" + side + "\""), std::string::npos) << svg;
        EXPECT_GT(agreement(drawn_ink(svg, 72, 48), fixed), 0.98) << scale;
    }
}

TEST(Size, TheImageSizeChangesTheDeclaredSizeAlone) {
    TraceOptions image_size;
    image_size.size = DrawingSize::image;
    const std::string fixed = traced("conversion/photo.jpg");
    const std::string own = traced("conversion/photo.jpg", image_size);
    EXPECT_EQ(root_element(own),
              std::regex_replace(root_element(fixed), std::regex(R"(width="[^"]*" height="[^"]*")"),
                                 R"(width="213" height="171")"));
    EXPECT_EQ(after_root_element(own), after_root_element(fixed));
    const auto facts = drawing_facts(own);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->width, 213);
    EXPECT_EQ(facts->height, 171);

    // The same text through the file a window keeps.
    const auto file = vectorize_to_file(fixture("conversion/photo.jpg"), {}, {}, {}, image_size);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(read_drawing_text(*file).value_or(""), own);
}

}  // namespace
}  // namespace lumiplot
