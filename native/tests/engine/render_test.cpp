/*
 * Checks the SVG renderer, the facts read from a drawing, the BMP made from coverage and the
 * reduction of 1-bit rasters. Traced and handwritten drawings go through render_drawing, and the
 * coverage is compared on average with the alpha that rsvg-convert gives for the same box. Other
 * tests compare the renderer with itself, in chunks or from a mapped file, and rasters with a slow
 * reference written out here. Refusals are matched by message. traced() and handwritten_drawings()
 * hold function-local statics shared between tests, so a picture is traced once per process, by
 * whichever test asks first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/common/mapped_text.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/render/path_data.hpp"
#include "engine/render/reduce_raster.hpp"
#include "engine/render/render_drawing.hpp"
#include "engine/render/svg_document.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::fixture;
using testing::TempDir;

struct Box {
    std::uint32_t width, height;
};

std::string box_name(Box box) {
    return std::to_string(box.width) + "x" + std::to_string(box.height);
}

// What librsvg draws of the SVG in a box of this size: the root's width and height set to the
// box, as a browser's box sets them; coverage is the picture's alpha.
std::vector<std::uint8_t> reference_coverage(const std::string& svg, Box box) {
    // The first '>' is taken as the end of the root tag, and the insertion at 4 below lands just
    // after "<svg". The text must therefore begin with the root tag itself, with no XML
    // declaration before it and no '>' inside a root attribute.
    const std::size_t tag_end = svg.find('>');
    std::string root = svg.substr(0, tag_end);
    // The whitespace demanded before the name keeps attributes such as stroke-width whole. The
    // value goes with its unit, so 48.000000pt leaves nothing behind to clash with the new width.
    root = std::regex_replace(root, std::regex(R"(\s(width|height)="[^"]*")"), "");
    root.insert(4, " width=\"" + std::to_string(box.width) + "px\" height=\"" +
                       std::to_string(box.height) + "px\"");
    const TempDir directory;
    testing::write_file(directory / "drawing.svg", root + svg.substr(tag_end));
    // The option -u lifts the parser's limits on large input, which matters for the long path data
    // of a traced photograph.
    const ChildOutput converted =
        testing::run("/usr/bin/rsvg-convert",
                     {"-u", "-o", directory / "drawing.png", directory / "drawing.svg"});
    EXPECT_EQ(converted.exit_code, 0) << converted.standard_error;
    const auto picture = read_image(directory / "drawing.png");
    EXPECT_TRUE(picture.has_value()) << (picture ? "" : picture.error());
    if (!picture || picture->width() != box.width || picture->height() != box.height ||
        !has_alpha(picture->layout()) || sample_type(picture->layout()) != SampleType::u8) {
        ADD_FAILURE() << "librsvg's picture is not " << box_name(box) << " with alpha";
        // The empty result makes mean_difference return its huge value, so the comparison in the
        // caller fails as well.
        return {};
    }
    std::vector<std::uint8_t> alpha;
    const int channels = picture->channels();
    for (std::uint32_t y = 0; y < box.height; ++y) {
        const auto row = picture->row<std::uint8_t>(y);
        for (std::uint32_t x = 0; x < box.width; ++x) {
            // Alpha is the last sample of a pixel: with four channels, x = 2 reads index 2 * 4 + 3
            // = 11.
            alpha.push_back(row[x * channels + channels - 1]);
        }
    }
    return alpha;
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        // Larger than any limit used here, so pictures of different sizes, or two empty ones,
        // can't pass as equal.
        return 1e9;
    }
    double sum = 0;
    for (std::size_t index = 0; index < a.size(); ++index) {
        sum += std::abs(int(a[index]) - int(b[index]));
    }
    return sum / double(a.size());
}

double mean_level(const std::vector<std::uint8_t>& levels) {
    double sum = 0;
    for (const std::uint8_t level : levels) {
        sum += level;
    }
    return levels.empty() ? 0 : sum / double(levels.size());
}

// Renders the SVG and compares it with librsvg's picture in boxes of these sizes.
void expect_like_librsvg(const std::string& svg, const std::vector<Box>& boxes) {
    for (const Box box : boxes) {
        SCOPED_TRACE(box_name(box));
        const auto rendered = render_drawing(svg, box.width, box.height);
        // A failed ASSERT leaves this helper but not the test that called it, which goes on to its
        // next drawing.
        ASSERT_TRUE(rendered.has_value()) << rendered.error();
        ASSERT_EQ(rendered->width, box.width);
        ASSERT_EQ(rendered->height, box.height);
        const auto reference = reference_coverage(svg, box);
        // An average of 2 levels out of 255 leaves room for different antialiasing along edges. In
        // a 64 x 48 box of 3072 pixels the differences may add up to 6144, about 24 pixels that
        // are wholly wrong.
        EXPECT_LE(mean_difference(rendered->coverage, reference), 2.0);
        // Not an empty picture matching an empty one.
        EXPECT_GT(mean_level(reference), 2.0);
    }
}

// The cleaned drawings of real pictures traced by the real potrace, made once.
const std::string& traced(const std::string& picture) {
    static std::map<std::string, std::string> drawings;
    auto found = drawings.find(picture);
    if (found == drawings.end()) {
        const auto svg = vectorize(fixture(picture));
        EXPECT_TRUE(svg.has_value()) << svg.error();
        // A failed trace is stored as an empty string, so it isn't tried again and later users
        // fail on the empty drawing. The references handed out stay valid as more pictures are
        // added, because std::map doesn't move its elements.
        found = drawings.emplace(picture, svg.value_or("")).first;
    }
    return found->second;
}

// Two boxes of 4:3, a tall one that leaves much of its height over for a landscape drawing, and a
// small one whose height of 113 is 112.5 rounded, so its shape is slightly off 4:3.
const std::vector<Box> drawing_boxes = {{700, 525}, {333, 700}, {150, 113}, {1400, 1050}};

TEST(RenderDrawing, DrawsTracedPicturesAsLibrsvgDoes) {
    for (const char* picture :
         {"conversion/photo.jpg", "conversion/large-disc.png", "conversion/photo-grey16.png"}) {
        SCOPED_TRACE(picture);
        expect_like_librsvg(traced(picture), drawing_boxes);
    }
}

// The result begins with "<svg", as reference_coverage needs. Neither argument is escaped, which
// lets the refusal tests pass in broken markup.
std::string drawing(std::string_view root_attributes, std::string_view body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + std::string(root_attributes) + ">\n" +
           std::string(body) + "\n</svg>\n";
}

struct HandwrittenCase {
    const char* name;
    std::string svg;
};

// The numbers in the second case are packed on purpose. "l1e1 0 0-1.5E1 .5.5-10.5 10" is four
// linetos, (10,0), (0,-15), (0.5,0.5) and (-10.5,10): a sign or a second decimal point starts a
// new number without a separator.
const std::vector<HandwrittenCase>& handwritten_drawings() {
    // Texts with a transform at the end of an attribute contain )" and so need the longer
    // delimiter R"svg(; a plain raw string would end there.
    static const std::vector<HandwrittenCase> cases = {
        {"every absolute command",
         drawing(R"(width="100" height="80" viewBox="0 0 100 80")",
                 R"(<path d="M10 10 L40 12 H60 V30 C70 40 80 20 90 50 S70 70 60 75 Q40 60 30 70
                    T10 50 Z M50 40 L55 45 50 50 45 45z"/>)")},
        {"every relative command, implicit repeats and odd numbers",
         drawing(R"(width="100" height="80" viewBox="0 0 100 80")",
                 R"(<path d="m10,10l30,2h20v18c10,10,20-10,30,20s-20,20-30,25q-20-15-30-5
                    t-20-20zm40-.5e1l5,5-5,5-5-5z M+5 75 l1e1 0 0-1.5E1 .5.5-10.5 10z"/>)")},
        {"smooth curves after other commands",
         drawing(R"(width="100" height="100" viewBox="0 0 100 100")",
                 R"(<path d="M10 90 S30 10 50 50 T90 10 L90 90 Z M20 20 Q30 5 40 20 T60 20
                    C60 40 40 40 40 30 S20 40 20 20"/>)")},
        {"transforms of groups and paths",
         drawing(R"(width="120" height="90" viewBox="0 0 120 90")",
                 R"svg(<g transform="translate(60,45) rotate(30) scale(1.5,0.8)">
                    <g transform="matrix(1 0.2 -0.1 1 -20 -15),skewX(10)">
                    <path transform="rotate(-15 10 10)" d="M0 0H30V25H0Z M5 5V20H25V5Z"/>
                    </g></g>
                    <path transform="skewY(20) scale(0.5)" d="M10 10h40v40h-40z"/>)svg")},
        {"even-odd and non-zero fills of crossing outlines",
         drawing(R"(width="200" height="100" viewBox="0 0 200 100")",
                 R"(<path fill-rule="evenodd" d="M50 5 L79 90 L5 35 H95 L21 90 Z"/>
                    <g fill-rule="evenodd"><path fill-rule="nonzero"
                    d="M150 5 L179 90 L105 35 H195 L121 90 Z"/></g>
                    <path fill-rule="evenodd" d="M60 60h30v30h-30z m5 5h20v20h-20z
                    m5 5h10v10h-10z"/>)")},
        {"a fill colour, overlapping paths, and one not filled",
         drawing(R"(width="100" height="100" viewBox="0 0 100 100")",
                 R"(<g fill="#3366cc"><path d="M10 10h50v50h-50z"/>
                    <path d="M30.5 30.5h50v50h-50z"/><path fill="none" d="M0 0h100v100z"/></g>)")},
        {"outlines beyond every edge",
         drawing(R"(width="100" height="100" viewBox="0 0 100 100")",
                 R"(<path d="M-50 -20 L150 40 L120 130 L-30 110 Z M50 -80 L60 180 L40 180Z"/>)")},
        {"a viewBox away from the origin, aligned at its top right and cut",
         drawing(R"(width="90" height="60" viewBox="-10 -5 60 80"
                    preserveAspectRatio="xMaxYMin slice")",
                 R"(<path d="M0 0 C40 -10 60 40 30 70 S-20 40 0 0z"/>)")},
        {"a viewBox stretched",
         drawing(R"(width="90" height="60" viewBox="-10 -5 60 80" preserveAspectRatio="none")",
                 R"(<path d="M0 0 C40 -10 60 40 30 70 S-20 40 0 0z"/>)")},
        {"a viewBox aligned at its bottom left",
         drawing(R"(width="90" height="60" viewBox="0 0 60 80"
                    preserveAspectRatio="xMinYMax meet")",
                 R"(<path d="M0 0 C40 -10 60 40 30 70 S-20 40 0 0z"/>)")},
        {"potrace's skeleton with metadata, title and comments",
         drawing(R"(version="1.0" width="48.000000pt" height="36.000000pt"
                    viewBox="0 0 48.000000 36.000000" preserveAspectRatio="xMidYMid meet")",
                 R"svg(<metadata>
Created by potrace 1.16, written by Peter Selinger 2001-2019
</metadata><!-- a comment --><title>t</title>
<g transform="translate(0.000000,36.000000) scale(0.100000,-0.100000)"
fill="#000000" stroke="none">
<path d="M120 310 c-40 -20 -60 -70 -50 -120 20 -80 120 -110 180 -60 50 40 40 140
-20 170 -40 20 -70 22 -110 10z m90 -60 c30 -30 10 -90 -40 -90 -40 0 -60 50 -30
80 20 20 50 30 70 10z"/>
</g>)svg")},
    };
    // In the even-odd case the nested squares run the same way round and each "m5 5" counts from
    // the start of the square just closed. The squares start at 60, 65 and 70, and the ring
    // between the second and third is left empty, where a non-zero fill would paint it.
    return cases;
}

TEST(RenderDrawing, DrawsHandwrittenDrawingsAsLibrsvgDoes) {
    // Within the loop, drawing is the case and hides the function of that name.
    for (const HandwrittenCase& drawing : handwritten_drawings()) {
        SCOPED_TRACE(drawing.name);
        // The boxes replace the root's own size, so the aligned viewBoxes are tried in wide and
        // tall shapes. For the 60 x 80 viewBox in 64 x 48, slice takes the larger scale, 64 / 60,
        // and cuts the height at the bottom; meet takes 48 / 80 = 0.6 and leaves a drawing 36 wide
        // at the left.
        expect_like_librsvg(drawing.svg, {{64, 48}, {97, 131}, {300, 120}});
    }
}

TEST(RenderDrawing, PathDataInChunksAddsUpToTheWhole) {
    const auto document = read_drawing_document(traced("conversion/photo.jpg"));
    ASSERT_TRUE(document.has_value()) << document.error();
    // The chunks are cut from a single path's data, so a second path would be missing from the
    // comparison.
    ASSERT_EQ(document->paths.size(), 1u);
    const DrawnPath& path = document->paths.front();
    const Box box{211, 170};
    // Joins the path's own transform with the viewport's, so path data is accumulated directly in
    // pixels of the box.
    const Affine to_device =
        compose(viewport_transform(*document, box.width, box.height), path.transform);
    // Accumulates each chunk on its own and adds it to the running sum, then applies the fill rule
    // once at the end.
    auto coverage = [&](std::vector<std::string_view> chunks) {
        CoverageAccumulator sum(box.width, box.height);
        for (const std::string_view chunk : chunks) {
            CoverageAccumulator part(box.width, box.height);
            EXPECT_TRUE(accumulate_path_data(chunk, to_device, part, {}).has_value());
            // The accumulators are moved in with push_back, since an initializer list would copy
            // them. The total lands in the first element and is moved back into sum, which is in a
            // moved-from state until then.
            std::vector<CoverageAccumulator> both;
            both.push_back(std::move(sum));
            both.push_back(std::move(part));
            sum_accumulators(both, 0, box.height);
            sum = std::move(both.front());
        }
        std::vector<float> levels(std::size_t{box.width} * box.height);
        // The fill rule has to see the winding of the whole path. A hole may lie in a different
        // chunk from the outline around it, and resolving the two separately would paint the hole
        // instead of cancelling it.
        resolve_rows(sum, FillRule::nonzero, 0, box.height, levels.data());
        std::vector<std::uint8_t> bytes;
        for (const float level : levels) {
            bytes.push_back(std::uint8_t(std::lround(level * 255)));
        }
        return bytes;
    };
    const auto whole = coverage({path.data});
    for (const std::size_t count : {2, 3, 7, 400}) {
        const auto chunks = path_data_chunks(path.data, count);
        // As many as asked, unless there are fewer absolute movetos.
        const auto movetos = std::size_t(std::count(path.data.begin(), path.data.end(), 'M'));
        // With more than seven movetos, the counts 2, 3 and 7 must be met exactly; 400 may be
        // capped by the number of movetos.
        ASSERT_GT(movetos, 7u);
        ASSERT_EQ(chunks.size(), std::min(count, movetos));
        for (std::size_t index = 1; index < chunks.size(); ++index) {
            // A chunk is drawn without the current point left by the one before, so it has to open
            // with an absolute moveto. The first chunk simply starts where the path does.
            EXPECT_EQ(chunks[index].front(), 'M');
        }
        // Adding in another order may round differently. Over 211 x 170 = 35870 pixels this allows
        // fewer than 359 differences of a single level.
        EXPECT_LT(mean_difference(coverage(chunks), whole), 0.01) << count << " chunks";
    }
    // The second subpath opens with a relative m, which depends on what came before, so four
    // chunks are asked for and one comes back.
    EXPECT_EQ(path_data_chunks("M0 0L1 1m2 2l3 3", 4).size(), 1u);
}

// A drawing mapped from its file, its pages given back as they are read, is drawn as from its
// text in memory, and every byte of its path data is told of as passed. Only a text this large
// gives its pages back.
TEST(RenderDrawing, GivingBackPagesAsItReadsDrawsTheSame) {
    std::string data;
    // The fixed seed gives the same drawing on each run.
    std::mt19937 random(7);
    while (data.size() < (33u << 20)) {
        // Each piece is a closed 7 x 5 box and a 3 x 3 one starting at (2,1) from its corner;
        // after z, the relative m counts from the corner where the box began.
        data += "M" + std::to_string(random() % 3000) + " " + std::to_string(random() % 2000) +
                "h7v5h-7zm2 1l3 0 0 3-3 0z";
    }
    const std::string svg = drawing(R"(width="300" height="200" viewBox="0 0 3000 2000")",
                                    "<path d=\"" + data + "\"/>");
    const TempDir folder;
    const std::string path = folder / "drawing.svg";
    // The temporary stream is closed at the end of this statement, so the text is completely
    // written before the file is opened and mapped.
    std::ofstream(path, std::ios::binary) << svg;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const auto mapped = MappedText::map(file.get(), 0, svg.size());
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    std::mutex mutex;
    std::size_t passed_bytes = 0;
    const PassedText passed = [&](std::string_view text) {
        mapped->give_back(text);
        // Guards the count against calls from several threads at once.
        const std::lock_guard lock(mutex);
        passed_bytes += text.size();
    };
    const auto facts = drawing_facts(mapped->text(), passed);
    ASSERT_TRUE(facts.has_value()) << facts.error();
    EXPECT_EQ(facts->width, 300);
    // The count keeps running, so the share of the facts is noted here and subtracted after the
    // render. The checks use at least, not exactly, because markup around the path data may be
    // reported too.
    const std::size_t read_by_facts = passed_bytes;
    EXPECT_GE(read_by_facts, data.size());
    // The facts have already given back pages that this render reads again, so a page given back
    // must return with its contents.
    const auto from_file = render_drawing(mapped->text(), 300, 200, {}, passed);
    const auto from_memory = render_drawing(svg, 300, 200);
    ASSERT_TRUE(from_file.has_value()) << from_file.error();
    ASSERT_TRUE(from_memory.has_value()) << from_memory.error();
    EXPECT_LT(mean_difference(from_file->coverage, from_memory->coverage), 0.01);
    EXPECT_GE(passed_bytes - read_by_facts, data.size());
}

// The picture is filled as the facts say, so the page's picture shows the drawing's colour.
// A drawing black edge to edge in a box of its shape rounded to whole pixels (837 x 418 for
// 800 x 400): fitted as a browser fits it, a sliver of the box stays white along two edges;
// filled, the drawing reaches every edge, and a box of another shape is still fitted.
TEST(RenderDrawing, FillingABoxOfItsOwnShapeLeavesNoEdgeEmpty) {
    const std::string svg = drawing(R"(width="800" height="400" viewBox="0 0 800 400")",
                                    R"(<path d="M0 0h800v400h-800z"/>)");
    const auto edges = [](const CoverageImage& image) {
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            return int(image.coverage[std::size_t{y} * image.width + x]);
        };
        // Samples the middle of the left, right, top and bottom edges, in that order, which stays
        // clear of the corners where two edges meet.
        const std::uint32_t middle_x = image.width / 2, middle_y = image.height / 2;
        return std::vector<int>{at(0, middle_y), at(image.width - 1, middle_y), at(middle_x, 0),
                                at(middle_x, image.height - 1)};
    };
    const auto fitted = render_drawing(svg, 837, 418);
    const auto filled = render_drawing(svg, 837, 418, {}, {}, BoxFit::fill);
    // Fitting 800 x 400 into 837 x 300 scales by 0.75 to a width of 600, which leaves 118.5 empty
    // pixels on either side, so the left edge must be exactly 0.
    const auto other = render_drawing(svg, 837, 300, {}, {}, BoxFit::fill);
    ASSERT_TRUE(fitted && filled && other);
    EXPECT_EQ(edges(*filled), (std::vector<int>{255, 255, 255, 255}));
    // The scales are 837 / 800 = 1.04625 and 418 / 400 = 1.045. The smaller one makes the drawing
    // 836 wide, so centring leaves half a pixel uncovered at the left and at the right, and those
    // edge pixels are only partly black.
    const auto sides = edges(*fitted);
    EXPECT_LT(sides[0], 255);
    EXPECT_LT(sides[1], 255);
    EXPECT_EQ(edges(*other)[0], 0) << "a box far from the drawing's shape is fitted, not filled";
}

TEST(DrawingFacts, ReadsSizeAndFill) {
    struct Case {
        const char* root;
        const char* body;
        double width, height;
        // An empty initializer is black, as the #000000 case shows, and is also what a drawing
        // without any path reports.
        FillColour fill;
    };
    // Sizes are in CSS pixels, 96 to the inch: 480pt is 480 * 96 / 72 = 640 and 3in is 288. A
    // missing side follows from the viewBox's shape, 288 * 20 / 30 = 192, and with neither side
    // given the viewBox supplies both. The short colour #f80 doubles its digits to ff8800.
    const Case cases[] = {
        {R"(width="480.000000pt" height="288.000000pt" viewBox="0 0 480 288")",
         R"(<g fill="#000000"><path d="M0 0h9v9z"/></g>)",
         640,
         384,
         {}},
        {R"(viewBox="0 0 30 20")",
         R"(<path fill="#3366CC" d="M0 0h9v9z"/>)",
         30,
         20,
         {0x33, 0x66, 0xcc}},
        {R"(width="3in" viewBox="0 0 30 20")",
         R"(<path fill="#f80" d="M0 0h9v9z"/>)",
         288,
         192,
         {0xff, 0x88, 0x00}},
        {R"(height="10mm" viewBox="0 0 30 20")", "", 96 / 25.4 * 15, 96 / 25.4 * 10, {}},
        {R"(width="12px" height="7")",
         R"(<path fill="white" d="M0 0h9v9z"/>)",
         12,
         7,
         {255, 255, 255}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.root);
        const auto facts = drawing_facts(drawing(test.root, test.body));
        ASSERT_TRUE(facts.has_value()) << facts.error();
        EXPECT_NEAR(facts->width, test.width, 1e-9);
        EXPECT_NEAR(facts->height, test.height, 1e-9);
        EXPECT_EQ(facts->fill, test.fill);
        // The render has to report the same fill as the facts, even in a tiny box.
        const auto rendered = render_drawing(drawing(test.root, test.body), 6, 4);
        ASSERT_TRUE(rendered.has_value()) << rendered.error();
        EXPECT_EQ(rendered->fill, test.fill);
    }
    const auto potrace = drawing_facts(traced("conversion/photo.jpg"));
    ASSERT_TRUE(potrace.has_value()) << potrace.error();
    EXPECT_GT(potrace->width, 0);
}

TEST(RenderDrawing, RefusesWhatItDoesNotDrawAsABrowserDoes) {
    struct Case {
        const char* body;
        const char* message;
        bool known_from_facts;  // path data's grammar is only checked by a render
    };
    // Arcs and characters foreign to path data are known from the facts already, although they
    // stand in path data. The last six cases use permitted characters in a wrong order or form,
    // and 1e999 is refused because it is beyond a double's range.
    const Case cases[] = {
        {R"(<path d="M0 0L5 5Z" stroke="#000"/>)", "The drawing has a stroke", true},
        {R"(<style>path{fill:red}</style><path d="M0 0L5 5Z"/>)",
         "The drawing has an element it does not draw: <style>", true},
        {R"(<path style="fill:red" d="M0 0L5 5Z"/>)",
         "The drawing has an attribute it does not draw: style", true},
        {R"(<g opacity="0.5"><path d="M0 0L5 5Z"/></g>)",
         "The drawing has an attribute it does not draw: opacity", true},
        {R"(<rect width="5" height="5"/>)", "The drawing has an element it does not draw: <rect>",
         true},
        {R"(<svg><path d="M0 0L5 5Z"/></svg>)",
         "The drawing has an element it does not draw: <svg>", true},
        {R"(<path d="M0 0 A5 5 0 0 1 5 5Z"/>)",
         "The drawing's path data has an arc, which is not drawn here", true},
        {R"(<path d="M0&#32;0L5 5Z"/>)", "The drawing's path data has an unexpected character",
         true},
        {R"svg(<path fill="url(#a)" d="M0 0L5 5Z"/>)svg",
         "The drawing has a fill it does not draw: url(#a)", true},
        {R"(hello<path d="M0 0L5 5Z"/>)", "The drawing has text where it draws none", true},
        {R"(<path d="M0 0L5 5Z"><rect/></path>)",
         "The drawing has an element it does not draw: <rect>", true},
        {R"(<path d="M0 0L5 5Z" d="M1 1"/>)", "The drawing is not well-formed XML", true},
        {R"(<path d="M0 0L5 5Z"/></svg><path/>)", "The drawing has content after its end", true},
        {R"svg(<g transform="perspective(3)"><path d="M0 0L5 5Z"/></g>)svg",
         "The drawing has a transform it does not draw", true},
        {R"(<path d="M0 0 L5"/>)", "The drawing's path data ends in the middle of a command",
         false},
        {R"(<path d="L5 5"/>)", "The drawing's path data does not start with a moveto", false},
        {R"(<path d="M0 0 L5 5 z 5 5"/>)",
         "The drawing's path data has a number where a command belongs", false},
        {R"(<path d="M 0,,0 L 5 5"/>)", "The drawing's path data has a malformed number", false},
        {R"(<path d="M 0 0 L 5 5,"/>)", "The drawing's path data has a comma out of place", false},
        {R"(<path d="M 0 0 L 1e999 5"/>)", "The drawing's path data has a malformed number", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        const std::string svg = drawing(R"(width="10" height="10")", test.body);
        const auto rendered = render_drawing(svg, 20, 20);
        ASSERT_FALSE(rendered.has_value());
        EXPECT_EQ(rendered.error(), test.message);
        const auto facts = drawing_facts(svg);
        // Facts must succeed exactly where the fault is one that only a render finds; where both
        // fail, they have to give the same message.
        EXPECT_EQ(facts.has_value(), !test.known_from_facts);
        if (!facts) {
            EXPECT_EQ(facts.error(), test.message);
        }
    }
    // Whole documents rather than bodies, because what is wrong here lies in the root tag or ahead
    // of it, which drawing() would supply itself.
    const std::pair<const char*, const char*> documents[] = {
        {R"(<!DOCTYPE svg [<!ENTITY a "b">]><svg width="1" height="1"/>)",
         "The drawing has a document type declaration"},
        {R"(<html/>)", "The drawing is not an SVG document"},
        {R"(<svg width="50%" height="10"/>)", "The drawing has a size it does not draw: 50%"},
        {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", "The drawing has no size"},
        {R"(<svg viewBox="0 0 0 10"/>)", "The drawing has a viewBox it does not draw"},
        {R"(<svg width="1" height="1" x="3"/>)",
         "The drawing has an attribute it does not draw: x"},
    };
    for (const auto& [svg, message] : documents) {
        SCOPED_TRACE(svg);
        const auto facts = drawing_facts(svg);
        ASSERT_FALSE(facts.has_value());
        EXPECT_EQ(facts.error(), message);
        EXPECT_FALSE(render_drawing(svg, 5, 5).has_value());
    }
    // The drawing is a good one, so the refusal is due to the box having no width.
    EXPECT_FALSE(render_drawing(handwritten_drawings().front().svg, 0, 10).has_value());
}

// Every truncation fails cleanly, and damage anywhere gives a failure or a picture of the size
// asked for (the sanitizer build watches for anything worse).
TEST(RenderDrawing, TruncatedOrDamagedTextFailsCleanly) {
    for (const HandwrittenCase& drawing : handwritten_drawings()) {
        SCOPED_TRACE(drawing.name);
        // The 6 is the length of "</svg>". Only the newline follows, and a text cut after the
        // closing tag is already complete, so truncation stops one character short of it.
        const std::size_t end = drawing.svg.rfind("</svg>") + 6;
        for (std::size_t length = 0; length < end; ++length) {
            const std::string_view prefix = std::string_view(drawing.svg).substr(0, length);
            ASSERT_FALSE(render_drawing(prefix, 23, 17).has_value()) << length;
            ASSERT_FALSE(drawing_facts(prefix).has_value()) << length;
        }
        std::string damaged = drawing.svg;
        for (std::size_t at = 0; at < damaged.size(); ++at) {
            // These bytes open tags, end attribute values, turn commands into arcs or movetos, and
            // alter numbers or put a null character in the text.
            for (const char replacement : {'<', '"', 'A', '9', '\0', ' ', 'M', '-'}) {
                const char original = damaged[at];
                damaged[at] = replacement;
                const auto rendered = render_drawing(damaged, 23, 17);
                if (rendered) {
                    // Some replacements still leave a valid drawing, such as another digit in a
                    // number, so success is allowed as long as the picture has all 23 * 17 = 391
                    // pixels.
                    ASSERT_EQ(rendered->coverage.size(), 23u * 17u);
                }
                // Restored before the next try, so each text differs from the good one in a single
                // byte.
                damaged[at] = original;
            }
        }
    }
    const std::string& potrace = traced("conversion/photo.jpg");
    const std::size_t end = potrace.rfind("</svg>") + 6;
    // A traced photograph is long and each length costs a render, so only every 97th is tried.
    for (std::size_t length = 0; length < end; length += 97) {
        ASSERT_FALSE(render_drawing(std::string_view(potrace).substr(0, length), 64, 48)) << length;
    }
}

TEST(RenderDrawing, StopsWhenAsked) {
    std::stop_source stop;
    // The stop is requested before rendering starts, so the outcome doesn't depend on timing.
    stop.request_stop();
    const auto rendered = render_drawing(traced("conversion/photo.jpg"), 100, 80, stop.get_token());
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error(), render_cancelled);
}

TEST(CoverageBmp, ShowsCoverageAsShadesFromWhiteToTheFill) {
    const FillColour fill{0x33, 0x66, 0xcc};
    CoverageImage image{5, 3, {}, fill, {}};
    for (std::uint32_t index = 0; index < 15; ++index) {
        // Spreads the levels over the whole range: index 0 gives 0, index 7 gives 127 and index 14
        // gives 255.
        image.coverage.push_back(std::uint8_t(index * 255 / 14));
    }
    const TempDir directory;
    const auto bytes = coverage_bmp(image);
    testing::write_file(directory / "coverage.bmp", std::string(bytes.begin(), bytes.end()));
    const auto decoded = read_image(directory / "coverage.bmp");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->width(), 5u);
    ASSERT_EQ(decoded->height(), 3u);
    ASSERT_EQ(sample_type(decoded->layout()), SampleType::u8);
    // A fourth channel is allowed; only red, green and blue are compared.
    ASSERT_GE(decoded->channels(), 3);
    for (std::uint32_t y = 0; y < 3; ++y) {
        const auto row = decoded->row<std::uint8_t>(y);
        for (std::uint32_t x = 0; x < 5; ++x) {
            const int level = image.coverage[y * 5 + x];
            const int channels = decoded->channels();
            const int expected[] = {fill.red, fill.green, fill.blue};
            for (int channel = 0; channel < 3; ++channel) {
                // Level 0 is white and 255 is the fill. For level 127 and red 0x33 = 51 this is
                // (255 * 128 + 51 * 127) / 255 = 153.4. The tolerance of 0.51 admits rounding to
                // the nearest level and nothing coarser.
                const double mixed = (255.0 * (255 - level) + expected[channel] * level) / 255;
                EXPECT_NEAR(row[x * channels + channel], mixed, 0.51) << x << "," << y;
            }
        }
    }
}

// A 1-bit BMP as the tracer's raster is written, from one flag per pixel (true: black).
std::vector<std::uint8_t> bilevel_bmp(std::uint32_t width, std::uint32_t height,
                                      const std::vector<bool>& black) {
    const auto geometry = bilevel_bmp_geometry(width, height, PixelLayout::grey8);
    EXPECT_TRUE(geometry.has_value());
    std::vector<std::uint8_t> file = bmp_header(*geometry);
    file.resize(geometry->file_size);
    // One byte per pixel, rounded up to whole groups of eight: a width of 37 gives (37 + 7) / 8 *
    // 8 = 40, with three spare bytes that stay 0.
    std::vector<std::uint8_t> white((width + 7) / 8 * 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            white[x] = black[std::size_t{y} * width + x] ? 0 : 1;
        }
        // Rows are counted from the top here; row_offset decides where each of them lies in the
        // file.
        pack_bilevel_row(white.data(), width, file.data() + geometry->row_offset(y),
                         geometry->row_stride);
    }
    return file;
}

// Box filtering by its definition: every source pixel weighted by its overlap with the box.
std::vector<std::uint8_t> reference_reduction(std::uint32_t width, std::uint32_t height,
                                              const std::vector<bool>& black, Box box) {
    std::vector<std::uint8_t> out;
    auto overlap = [](double a0, double a1, double b0, double b1) {
        // Without the clamp, intervals that don't meet would give a negative length and take
        // weight away from the sum.
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    // Source pixels per output pixel. From 37 to 5 the step is 7.4, so the first box takes pixels
    // 0 to 6 whole and 0.4 of pixel 7. When enlarging, as from 37 to 80, it is below 1 and a box
    // may lie inside a single source pixel.
    const double step_x = double(width) / box.width, step_y = double(height) / box.height;
    for (std::uint32_t oy = 0; oy < box.height; ++oy) {
        for (std::uint32_t ox = 0; ox < box.width; ++ox) {
            double sum = 0;
            for (std::uint32_t y = 0; y < height; ++y) {
                const double wy = overlap(oy * step_y, (oy + 1) * step_y, y, y + 1);
                for (std::uint32_t x = 0; wy > 0 && x < width; ++x) {
                    if (black[std::size_t{y} * width + x]) {
                        sum += wy * overlap(ox * step_x, (ox + 1) * step_x, x, x + 1);
                    }
                }
            }
            // Dividing by the area of the box makes an entirely black box 255, whatever the step.
            out.push_back(std::uint8_t(std::lround(255 * sum / (step_x * step_y))));
        }
    }
    return out;
}

TEST(ReduceBilevelRaster, AveragesBlackOverEachBox) {
    struct Case {
        std::uint32_t width, height;
        Box box;
    };
    // Covers shrinking, the same size, enlarging and single rows or columns of output. Widths such
    // as 37, 129 and 257 end partway through a byte of packed pixels.
    const Case cases[] = {
        {37, 23, {5, 7}},    {37, 23, {11, 3}},   {37, 23, {37, 23}}, {37, 23, {80, 50}},
        {200, 9, {7, 1}},    {200, 9, {1, 9}},    {1, 1, {3, 2}},     {257, 131, {64, 48}},
        {129, 64, {43, 64}}, {1000, 3, {999, 2}},
    };
    std::mt19937 random(5);
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " to " +
                     box_name(test.box));
        std::vector<bool> black(std::size_t{test.width} * test.height);
        for (std::size_t index = 0; index < black.size(); ++index) {
            // About a third of the pixels are black. The generator runs on from case to case, so
            // adding or moving a case changes the patterns of those after it.
            black[index] = random() % 3 == 0;
        }
        const auto file = bilevel_bmp(test.width, test.height, black);
        const auto size = bilevel_raster_size(file);
        ASSERT_TRUE(size.has_value()) << size.error();
        EXPECT_EQ(*size, std::pair(test.width, test.height));
        const auto reduced = reduce_bilevel_raster(file, test.box.width, test.box.height);
        ASSERT_TRUE(reduced.has_value()) << reduced.error();
        const auto expected = reference_reduction(test.width, test.height, black, test.box);
        ASSERT_EQ(reduced->coverage.size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            // One level of difference is allowed for rounding, in each pixel and not on average.
            ASSERT_NEAR(reduced->coverage[index], expected[index], 1) << index;
        }
    }
}

TEST(ReduceBilevelRaster, RefusesWhatIsNotTheTracersRaster) {
    const std::vector<bool> black(15 * 4, true);
    const auto good = bilevel_bmp(15, 4, black);
    auto truncated = good;
    // A row of 15 pixels fills 2 of its 4 bytes and the rest is padding, so the byte dropped here
    // holds no pixel, yet the file still counts as truncated.
    truncated.pop_back();
    auto grey_palette = good;
    // Byte 54 follows the 14-byte file header and the 40-byte info header, so it is the first byte
    // of the palette, and that entry is no longer pure black or white.
    grey_palette[54] = 128;
    const auto grey_geometry = bmp_geometry(15, 4, PixelLayout::grey8);
    ASSERT_TRUE(grey_geometry.has_value());
    // A complete 8-bit grey BMP of the same size, so only its depth is wrong.
    auto grey = bmp_header(*grey_geometry);
    grey.resize(grey_geometry->file_size);
    const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
        {truncated, "The raster is truncated"},
        {grey_palette, "The raster is not a 1-bit BMP"},
        {grey, "The raster is not a 1-bit BMP"},
        {{good.begin(), good.begin() + 30}, "The raster is not a 1-bit BMP"},
        {{}, "The raster is not a 1-bit BMP"},
    };
    for (const auto& [file, message] : cases) {
        const auto reduced = reduce_bilevel_raster(file, 3, 2);
        ASSERT_FALSE(reduced.has_value());
        EXPECT_EQ(reduced.error(), message);
        // Reading the size alone has to refuse the same files, including the one whose header is
        // whole but whose rows are cut short.
        EXPECT_FALSE(bilevel_raster_size(file).has_value());
    }
    std::stop_source stop;
    stop.request_stop();
    // The raster is a good one, so the error can come only from the stop requested beforehand.
    EXPECT_EQ(reduce_bilevel_raster(good, 3, 2, stop.get_token()).error(), render_cancelled);
}

}  // namespace
}  // namespace lumiplot
