/*
 * Drives the colour and pixel-art paths of the engine end to end and compares what they draw with
 * the source image, pixel by pixel. The tests turn a fixture or a generated picture into an SVG
 * with vectorize, rasterise that SVG with rsvg-convert or render_drawing, and measure the mean
 * colour error and the opaque pixels left uncovered. Decoded images and librsvg's drawings go
 * through the same reader into one RGBA form, so the same helpers work on both. Other tests check
 * the chosen palette, the size and memory limits, and what is left on disk and running after a
 * failure or a stop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/colour/palette.hpp"
#include "engine/colour/rgba_rows.hpp"
#include "engine/common/file_io.hpp"
#include "engine/conversion/vectorize.hpp"
#include "engine/decode/read_image.hpp"
#include "engine/render/reduce_raster.hpp"
#include "engine/render/render_drawing.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::children_named;
using testing::eventually;
using testing::fixture;
using testing::list_tree;
using testing::ScopedEnvironment;
using testing::TempDir;

// A picture as 8-bit RGBA, straight alpha, top row first.
struct Picture {
    std::uint32_t width = 0, height = 0;
    // Four bytes a pixel with no padding between rows, so its size is width * height * 4. A
    // default Picture is empty, which is what read_picture returns on failure.
    std::vector<std::uint8_t> rgba;

    // Does no bounds check, so x and y must lie inside the picture. The offset is worked out in
    // size_t: with a width of 600, pixel (12, 2) starts at byte (2 * 600 + 12) * 4 = 4848.
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (std::size_t{y} * width + x) * 4;
    }
};

// Brings an image to the one form the comparisons use, whatever sample layout it was decoded to.
Picture picture_of(const Image& image) {
    Picture picture{image.width(), image.height(),
                    std::vector<std::uint8_t>(std::size_t{image.width()} * image.height() * 4)};
    // Each row is written straight into its own slice of the buffer, which already has its full
    // size; row 2 of an image 600 wide starts at byte 4800.
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        rgba8_row(image, y, picture.rgba.data() + std::size_t{y} * image.width() * 4);
    }
    return picture;
}

// Uses EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function that returns
// void. After a failure the caller goes on with an empty picture, which mean_error reports in its
// turn.
Picture read_picture(const std::string& path) {
    const auto image = read_image(path);
    EXPECT_TRUE(image.has_value()) << path << ": " << (image ? "" : image.error());
    return image ? picture_of(*image) : Picture{};
}

// What librsvg draws of the SVG at this size.
Picture librsvg_picture(const std::string& svg, std::uint32_t width, std::uint32_t height) {
    const TempDir directory;
    testing::write_file(directory / "drawing.svg", svg);
    // The -u option lifts the XML parser's size limits, which the SVG of a detailed picture could
    // otherwise reach.
    const ChildOutput converted = testing::run(
        "/usr/bin/rsvg-convert", {"-u", "-w", std::to_string(width), "-h", std::to_string(height),
                                  "-o", directory / "drawing.png", directory / "drawing.svg"});
    EXPECT_EQ(converted.exit_code, 0) << converted.standard_error;
    // The PNG has to be decoded before the return, while the temporary directory is still in
    // scope.
    return read_picture(directory / "drawing.png");
}

// Straight alpha over white: the channel weighted by alpha, plus 255 weighted by the rest. Black
// at alpha 128 gives 0 + 255 * (127 / 255) = 127, and a clear pixel gives 255 whatever colour it
// stores.
double on_white(const std::uint8_t* pixel, int channel) {
    return pixel[channel] * (pixel[3] / 255.0) + 255.0 * (1 - pixel[3] / 255.0);
}

// The mean difference of red, green and blue, both pictures composited on white, 0 to 255.
double mean_error(const Picture& drawn, const Picture& image) {
    // The loop below indexes both buffers with one index, so unequal sizes must end here; an empty
    // image would also divide by zero. The value returned is far above any bound the tests set, so
    // the caller's check fails too.
    if (drawn.width != image.width || drawn.height != image.height || image.rgba.empty()) {
        ADD_FAILURE() << "pictures of different sizes";
        return 1e9;
    }
    double sum = 0;
    for (std::size_t index = 0; index < image.rgba.size(); index += 4) {
        for (int channel = 0; channel < 3; ++channel) {
            sum += std::abs(on_white(&drawn.rgba[index], channel) -
                            on_white(&image.rgba[index], channel));
        }
    }
    // Divides by the number of colour samples, three for each pixel: a 600x400 picture has 960000
    // bytes, so 960000 / 4 * 3 = 720000.
    return sum / (image.rgba.size() / 4 * 3);
}

// Looks at the pixel and its eight neighbours. Neighbours beyond the border are skipped, so a
// corner pixel is judged by four pixels and an opaque image counts right up to its edges.
bool opaque_around(const Picture& image, std::uint32_t x, std::uint32_t y) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            // Signed and wider than the coordinates, so that the neighbour left of column 0 is -1
            // and the range check rejects it.
            const std::int64_t nx = std::int64_t{x} + dx, ny = std::int64_t{y} + dy;
            if (nx >= 0 && ny >= 0 && nx < image.width && ny < image.height &&
                image.at(std::uint32_t(nx), std::uint32_t(ny))[3] < 128) {
                return false;
            }
        }
    }
    return true;
}

// The image's opaque pixels (alpha of one half or more, and so are their neighbours: the edge
// of a transparent part is drawn anti-aliased) where the drawing leaves anything of a
// background showing through.
std::size_t uncovered_pixels(const Picture& drawn, const Picture& image) {
    std::size_t uncovered = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // The condition adds 0 or 1. The drawing must have full alpha here: 254 already counts
            // as uncovered. Both pictures must have the same size, since at() does not check.
            uncovered += opaque_around(image, x, y) && drawn.at(x, y)[3] != 255;
        }
    }
    return uncovered;
}

// Fill colours in document order. Only a path whose first attribute is a fill of six lower-case
// hex digits matches, so a path written in another way is missed here but still counted by
// paths_in.
std::vector<std::string> fills_of(const std::string& svg) {
    std::vector<std::string> fills;
    const std::regex fill("<path fill=\"(#[0-9a-f]{6})\"");
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), fill);
         match != std::sregex_iterator(); ++match) {
        fills.push_back((*match)[1]);
    }
    return fills;
}

// Counts every path whatever its attributes, which makes it a check on fills_of: the two numbers
// agree only if each path carries a fill in the expected form.
std::size_t paths_in(const std::string& svg) {
    std::size_t count = 0;
    for (std::size_t at = svg.find("<path"); at != std::string::npos;
         at = svg.find("<path", at + 1)) {
        ++count;
    }
    return count;
}

// Takes "#rrggbb" and skips the '#'. For "#e63946" the value is 0xe63946; the shifts and the
// narrowing to 8 bits give 0xe6, 0x39 and 0x46.
Rgb8 rgb_of(const std::string& hex) {
    const unsigned long value = std::strtoul(hex.c_str() + 1, nullptr, 16);
    return {std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

// An empty colour count leaves the number of colours to the engine; an empty scale leaves the
// enlargement at its default.
TraceOptions in_colour(std::optional<unsigned> colours, std::optional<unsigned> scale = {}) {
    TraceOptions options;
    options.mode = TraceMode::colour;
    options.colours = colours;
    options.scale = scale;
    return options;
}

// An RGBA image of rectangles of flat colour on a background.
struct Rectangle {
    // The top left corner and the size; the far edges are exclusive, so x = 60 with width = 60
    // covers columns 60 to 119.
    std::uint32_t x, y, width, height;
    std::uint8_t rgba[4];
};

// Rectangles are painted in list order, so a later one replaces what it overlaps, alpha included,
// without blending. They are not clipped and must fit inside the image.
Image flat_image(std::uint32_t width, std::uint32_t height, const std::uint8_t (&background)[4],
                 const std::vector<Rectangle>& rectangles) {
    Image image = Image::allocate(width, height, PixelLayout::rgba8).value();
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
        std::copy(background, background + 4, samples.begin() + pixel * 4);
    }
    for (const Rectangle& box : rectangles) {
        for (std::uint32_t y = box.y; y < box.y + box.height; ++y) {
            for (std::uint32_t x = box.x; x < box.x + box.width; ++x) {
                std::copy(box.rgba, box.rgba + 4,
                          samples.begin() + (std::size_t{y} * width + x) * 4);
            }
        }
    }
    return image;
}

// Stacked by lightness, the lightest at the bottom.
TEST(ColourPalette, FindsAnImagesColoursStackedByLightness) {
    struct Case {
        const char* name;
        Image image;
        std::optional<unsigned> colours;
        std::vector<Rgb8> expected;
    };
    const std::uint8_t white[4] = {255, 255, 255, 255};
    const std::uint8_t clear[4] = {0, 0, 0, 0};
    // 25 of 30000 pixels, less than a tenth of a percent: a palette picked by area alone could
    // lose it to the white page.
    const Rectangle red_dot{100, 60, 5, 5, {220, 20, 30, 255}};
    // The expected lists are in stacking order, not in order of area. In the first case blue
    // covers 5400 of 10800 pixels and white 3200, yet white comes first and blue third. The dot's
    // image gives two colours when asked for two, for eight, or for no set number, so the count is
    // a ceiling and no near-duplicates are made up to reach it.
    Case cases[] = {
        {"four flat colours",
         flat_image(120, 90, white,
                    {{0, 0, 60, 90, {30, 60, 200, 255}},
                     {60, 0, 60, 30, {250, 200, 0, 255}},
                     {60, 30, 20, 20, {10, 10, 10, 255}}}),
         4,
         {{255, 255, 255}, {250, 200, 0}, {30, 60, 200}, {10, 10, 10}}},
        {"a red dot of 25 pixels on a white page",
         flat_image(200, 150, white, {red_dot}),
         2,
         {{255, 255, 255}, {220, 20, 30}}},
        {"the same, its count chosen",
         flat_image(200, 150, white, {red_dot}),
         std::nullopt,
         {{255, 255, 255}, {220, 20, 30}}},
        {"fewer colours than asked for",
         flat_image(200, 150, white, {red_dot}),
         8,
         {{255, 255, 255}, {220, 20, 30}}},
        {"transparent pixels count for nothing, whatever they store",
         flat_image(40, 40, clear, {{0, 0, 10, 40, {40, 90, 160, 255}}}),
         4,
         {{40, 90, 160}}},
        {"nothing opaque", flat_image(8, 8, clear, {}), 4, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Palette palette = choose_palette(test.image, test.colours);
        std::vector<Rgb8> found;
        for (const PaletteColour& colour : palette.colours) {
            found.push_back(colour.colour);
        }
        // Comparing whole vectors checks the number and the order of the colours as well as their
        // values.
        EXPECT_EQ(found, test.expected);
    }
}

// Five colours on white, anti-aliased: their own six colours, one path each, and nothing of
// what lies under the drawing shows.
TEST(ColourTracing, FlatLogoInColoursChosenFromItIsSixPathsOfItsColours) {
    const std::string logo = fixture("colour/logo-five-colours.png");
    // After the path come the stop token, the memory ceiling in bytes, the watch with its
    // callbacks and the trace options; {} leaves an argument at its default.
    const auto svg = vectorize(logo, {}, {}, {}, in_colour(std::nullopt));
    ASSERT_TRUE(svg.has_value()) << svg.error();
    const std::vector<Rgb8> colours = {{255, 255, 255},    {0xe6, 0x39, 0x46}, {0x1d, 0x35, 0x57},
                                       {0x2a, 0x9d, 0x8f}, {0xf4, 0xa2, 0x61}, {0x45, 0x7b, 0x9d}};
    const std::vector<std::string> fills = fills_of(*svg);
    EXPECT_EQ(paths_in(*svg), 6u);
    ASSERT_EQ(fills.size(), 6u);
    // Holds indices into the expected colours, so a repeated colour counts once. Six fills giving
    // six different indices means that each colour has exactly one path; two paths of the same red
    // would give five.
    std::set<std::size_t> matched;
    for (const std::string& fill : fills) {
        SCOPED_TRACE(fill);
        for (std::size_t index = 0; index < colours.size(); ++index) {
            if (rgb_of(fill) == colours[index]) {
                matched.insert(index);
            }
        }
    }
    EXPECT_EQ(matched.size(), 6u);
    const Picture image = read_picture(logo);
    const Picture drawn = librsvg_picture(*svg, image.width, image.height);
    // Some error has to be allowed, since the traced outlines blend differently along anti-aliased
    // edges.
    EXPECT_LE(mean_error(drawn, image), 1.5);
    EXPECT_EQ(uncovered_pixels(drawn, image), 0u);
}

// Each layer covers its colour and every colour stacked above it, so no seam between two
// colours shows the background, at any count or enlargement; transparent parts stay so.
TEST(ColourTracing, StackedLayersLeaveNoOpaquePixelUncovered) {
    struct Case {
        const char* image;
        TraceOptions options;
    };
    // Each case must set a colour count, because the trace message below dereferences it. The
    // second number is the enlargement used for tracing.
    const Case cases[] = {
        {"conversion/photo.jpg", in_colour(8)},
        {"conversion/photo.jpg", in_colour(16, 2)},
        {"colour/logo-five-colours.png", in_colour(12, 3)},
        {"conversion/photo-transparent.png", in_colour(6)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.image) + " in " + std::to_string(*test.options.colours) +
                     " colours");
        const auto svg = vectorize(fixture(test.image), {}, {}, {}, test.options);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const Picture image = read_picture(fixture(test.image));
        // Drawn at the source image's own size even when the tracing was enlarged, so that pixels
        // match one to one.
        const Picture drawn = librsvg_picture(*svg, image.width, image.height);
        EXPECT_EQ(uncovered_pixels(drawn, image), 0u);
        std::size_t transparent = 0, covered = 0;
        // Starts at byte 3 and steps by 4, so it visits only alpha values.
        for (std::size_t index = 3; index < image.rgba.size(); index += 4) {
            if (image.rgba[index] == 0) {
                ++transparent;
                covered += drawn.rgba[index] > 128;
            }
        }
        // Up to one in twenty fully transparent pixels may be more than half covered, which leaves
        // room for outlines that stray over an edge. An opaque image has none, and 0 <= 0 holds.
        EXPECT_LE(covered, transparent / 20);
    }
}

// The window's renderer draws the merged document as librsvg does: each path in its own fill,
// laid over those below.
TEST(ColourTracing, MergedDrawingIsRenderedAsLibrsvgRendersIt) {
    const struct {
        const char* image;
        TraceOptions options;
    } drawings[] = {
        {"colour/logo-five-colours.png", in_colour(std::nullopt)},
        {"conversion/photo.jpg", in_colour(8)},
    };
    for (const auto& drawing : drawings) {
        const auto svg = vectorize(fixture(drawing.image), {}, {}, {}, drawing.options);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        const Picture image = read_picture(fixture(drawing.image));
        // One enlargement and one reduction: an image of 600x400 is compared at 900x600 and at
        // 300x200.
        for (const double zoom : {1.5, 0.5}) {
            const auto width = std::uint32_t(image.width * zoom);
            const auto height = std::uint32_t(image.height * zoom);
            SCOPED_TRACE(std::string(drawing.image) + " at " + std::to_string(width));
            const auto rendered = render_drawing(*svg, width, height);
            ASSERT_TRUE(rendered.has_value()) << rendered.error();
            ASSERT_EQ(rendered->colour.size(), std::size_t{width} * height * 3);
            // librsvg's box keeps the drawing's aspect: compare where both draw.
            const Picture reference = librsvg_picture(*svg, width, height);
            ASSERT_EQ(reference.width, width);
            double sum = 0;
            for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
                for (int channel = 0; channel < 3; ++channel) {
                    // The rendered colour has three bytes a pixel and no alpha, so librsvg's pixel
                    // is laid on white before the two are compared.
                    sum += std::abs(rendered->colour[pixel * 3 + channel] -
                                    on_white(&reference.rgba[pixel * 4], channel));
                }
            }
            EXPECT_LE(sum / (double(width) * height * 3), 1.0);
        }
    }
}

// While the layers are traced, the window shows the image itself, reduced.
TEST(ColourTracing, TheRasterShownWhileTracingIsTheImageItself) {
    std::vector<std::uint8_t> shown;
    ConversionWatch watch;
    // Reads the file inside the callback, as it may not outlast the conversion, and keeps the
    // bytes for the checks after vectorize returns. A failed read leaves them empty, and the
    // ASSERT below then ends the test.
    watch.raster_written = [&](const std::string& path) {
        auto bytes = read_regular_file(path);
        EXPECT_TRUE(bytes.has_value()) << bytes.error();
        shown = bytes.value_or(std::vector<std::uint8_t>{});
    };
    const std::string logo = fixture("colour/logo-five-colours.png");
    ASSERT_TRUE(vectorize(logo, {}, {}, watch, in_colour(std::nullopt)).has_value());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(bilevel_raster_size(shown), (std::pair<std::uint32_t, std::uint32_t>{600, 400}));
    const auto reduced = reduce_bilevel_raster(shown, 60, 40);
    ASSERT_TRUE(reduced.has_value()) << reduced.error();
    ASSERT_EQ(reduced->colour.size(), std::size_t{60} * 40 * 3);
    // The red circle's centre, and the white page's corner.
    const std::uint8_t* red = reduced->colour.data() + (12 * 60 + 12) * 3;
    // Pixel (12, 12) starts at byte (12 * 60 + 12) * 3 = 2196 and stands for the 10x10 block at
    // (120, 120) of the full image. The bytes are widened to int so that a failure prints numbers,
    // not characters.
    EXPECT_EQ(std::vector<int>(red, red + 3), (std::vector<int>{0xe6, 0x39, 0x46}));
    EXPECT_EQ(std::vector<int>(reduced->colour.begin(), reduced->colour.begin() + 3),
              (std::vector<int>{255, 255, 255}));
}

// Past some 32 million pixels a picture in colour would take gigabytes: the window then shows
// the SVG itself.
TEST(ColourTracing, ARenderInColourTooLargeToHoldIsRefused) {
    const auto svg =
        vectorize(fixture("colour/logo-five-colours.png"), {}, {}, {}, in_colour(std::nullopt));
    ASSERT_TRUE(svg.has_value()) << svg.error();
    // 8192 * 4097 is 33562624 pixels, one row more than 32 * 2^20.
    EXPECT_EQ(render_drawing(*svg, 8192, 4097).error(),
              "The drawing in colour cannot be shown at 8192x4097 pixels");
}

// Grey and colour noise: the most boundary a picture can have for its size.
std::string write_colour_noise(const TempDir& directory) {
    // A fixed seed gives the same noise on every run, since the standard defines this generator's
    // output exactly.
    std::mt19937 random(23);
    std::string pixels(std::size_t{1000} * 750 * 3, '\0');
    for (char& sample : pixels) {
        sample = static_cast<char>(random() & 0xFF);
    }
    const std::string path = directory / "noise.ppm";
    // Binary PPM: a text header, then three raw bytes a pixel. The pixels are a sized std::string,
    // so zero bytes among them are written too.
    testing::write_file(path, "P6\n1000 750\n255\n" + pixels);
    return path;
}

TEST(ColourTracing, LayersOverTheMemoryCeilingFailAsOneTracerDoesAndLeaveNothing) {
    const TempDir images;
    const std::string noise = write_colour_noise(images);
    // Separate from the directory of the input image, so that the listing below shows only what
    // the conversion itself left.
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    // 64 << 20 is 67108864 bytes, which the message gives as 64 MB. The failure is expected to
    // read the same although several layers are traced.
    EXPECT_EQ(vectorize(noise, {}, std::uint64_t{64} << 20, {}, in_colour(8)).error(),
              "potrace failed: the image is too detailed to trace in the memory available (64 MB)");
    const auto entries = list_tree(tmpdir.path());
    ASSERT_EQ(entries.size(), 1u);  // the private directory, empty
    EXPECT_EQ(list_tree(tmpdir / entries.front()), std::vector<std::string>{});
}

TEST(ColourTracing, StopWhileTracingEndsEveryTracerAndRemovesEveryFile) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string logo = fixture("colour/logo-five-colours.png");
    // This first run has two uses: it creates the private directory, whose name is needed below,
    // and it gives the result that the last run must equal.
    const auto normal = vectorize(logo, {}, {}, {}, in_colour(6));
    ASSERT_TRUE(normal.has_value()) << normal.error();
    // Every layer's tracer waits on its output until the stop ends it.
    const auto entries = list_tree(tmpdir.path());
    ASSERT_EQ(entries.size(), 1u);
    const std::string workspace = tmpdir / entries.front();
    for (int layer = 0; layer < 6; ++layer) {
        const std::string output = workspace + "/lumiplot-layer-" + std::to_string(layer) + ".svg";
        // Opening a FIFO for writing blocks until something reads it, and nothing does. mkfifo
        // fails if the name exists, so its success also shows that the first run removed its layer
        // files. The names must match the engine's own output names, or the tracers would not
        // wait.
        ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    }
    std::stop_source stop;
    // Runs on another thread because the call cannot return before the stop. The lambda refers to
    // locals of the test, which outlive it: the future is declared last and its destructor waits
    // for the thread.
    auto result = std::async(std::launch::async, [&] {
        return vectorize(logo, stop.get_token(), {}, {}, in_colour(6));
    });
    // The stop must arrive while a tracer is running; requested earlier, it could end the call
    // before any had started.
    EXPECT_TRUE(eventually([] { return !children_named("potrace").empty(); }));
    stop.request_stop();
    EXPECT_EQ(result.get(), std::unexpected(std::string("Tracing cancelled")));
    EXPECT_EQ(children_named("potrace"), std::vector<pid_t>{});
    // The FIFOs stood where the layers' outputs go, so they must be gone as well.
    EXPECT_EQ(list_tree(workspace), std::vector<std::string>{});
    // A cancelled run must leave nothing that changes the next one: the same call gives the
    // identical SVG again.
    EXPECT_EQ(vectorize(logo, {}, {}, {}, in_colour(6)), normal);
}

TEST(PixelArt, EveryPixelIsAnExactSquareOfItsColour) {
    TraceOptions pixels;
    pixels.mode = TraceMode::pixels;
    const std::string icon = fixture("colour/pixel-art-32.png");
    const auto svg = vectorize(icon, {}, {}, {}, pixels);
    ASSERT_TRUE(svg.has_value()) << svg.error();
    EXPECT_EQ(paths_in(*svg), 7u);  // one per colour
    const Picture image = read_picture(icon);
    constexpr std::uint32_t zoom = 8;
    const Picture drawn = librsvg_picture(*svg, image.width * zoom, image.height * zoom);
    ASSERT_EQ(drawn.width, image.width * zoom);
    std::size_t wrong = 0;
    // Each source pixel becomes an 8x8 block, and integer division finds it again: drawn pixel
    // (43, 17) belongs to source pixel (5, 2).
    for (std::uint32_t y = 0; y < drawn.height; ++y) {
        for (std::uint32_t x = 0; x < drawn.width; ++x) {
            const std::uint8_t* want = image.at(x / zoom, y / zoom);
            const std::uint8_t* got = drawn.at(x, y);
            // The colour stored under a clear pixel means nothing, so only the alpha is checked;
            // other pixels must match in all four bytes, with no tolerance for blended edges.
            if (want[3] == 0) {
                wrong += got[3] != 0;
            } else {
                wrong += !std::equal(want, want + 4, got);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The window's renderer draws it the same.
    const auto rendered = render_drawing(*svg, image.width * zoom, image.height * zoom);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    // The top left pixel of the block for source pixel (5, 5), at row 40 and column 40 of the
    // drawing. A drawing shifted right or down by one pixel would show another square here.
    const std::uint8_t* corner =
        rendered->colour.data() + (std::size_t{5} * zoom * image.width * zoom + 5 * zoom) * 3;
    EXPECT_TRUE(std::equal(corner, corner + 3, image.at(5, 5)));
}

// Nothing opaque, nothing drawn: potrace's empty drawing in colour, no square in pixels.
TEST(ColourTracing, AnImageWithNothingOpaqueDrawsNoPath) {
    const TempDir directory;
    const std::string clear = directory / "clear.pam";
    // A PAM of 6x4 pixels with four channels: 96 zero bytes, so every alpha is 0.
    testing::write_file(clear,
                        "P7\nWIDTH 6\nHEIGHT 4\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                            std::string(6 * 4 * 4, '\0'));
    TraceOptions pixels;
    pixels.mode = TraceMode::pixels;
    for (const TraceOptions& options : {in_colour(4), in_colour(std::nullopt), pixels}) {
        const auto svg = vectorize(clear, {}, {}, {}, options);
        ASSERT_TRUE(svg.has_value()) << svg.error();
        EXPECT_EQ(paths_in(*svg), 0u) << *svg;
        // A drawing without paths is still a valid document and must render without an error.
        EXPECT_TRUE(render_drawing(*svg, 12, 8).has_value());
    }
}

TEST(PixelArt, AnImageTooLargeToDrawPixelByPixelIsRefused) {
    const TempDir directory;
    const std::string large = directory / "large.pgm";
    // 2049 * 2049 is 4198401 pixels, just past the 4194304 of 2048x2048. All samples are equal, so
    // only the size can be the reason for the refusal, not the detail.
    testing::write_file(large, "P5\n2049 2049\n255\n" + std::string(std::size_t{2049} * 2049, 'x'));
    TraceOptions pixels;
    pixels.mode = TraceMode::pixels;
    EXPECT_EQ(vectorize(large, {}, {}, {}, pixels).error(),
              "The image is too large to draw pixel by pixel (2049x2049 pixels; at most 4 "
              "megapixels, such as 2048x2048)");
}

}  // namespace
}  // namespace lumiplot
