/*
 * Runs the built lumiplot-trace as a child process and judges it by its exit code, both output
 * streams and the files it leaves. The first tests use the real potrace: formats, options,
 * batches, full disks, stale folders and memory limits. Later fixtures copy lumiplot-trace beside
 * a shell script named potrace, which lets a test choose the tracer's behaviour, hold it in flight
 * or record its arguments and environment. Temporary folders are redirected by setting TMPDIR
 * before a run, and tests that need a mount or a kernel feature skip themselves where it is not
 * available.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "engine/common/file_io.hpp"
#include "engine/tracer/fast_heap.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::built_executable;
using testing::eventually;
using testing::fixture;
using testing::list_tree;
using testing::read_file;
using testing::run;
using testing::ScopedEnvironment;
using testing::SmallDisk;
using testing::TempDir;
using testing::write_executable;

const std::string tracer = built_executable("lumiplot-trace");

// Diagonal stripes of 3-pixel cells: a 130 KB BMP whose tracing is about 30 KB of SVG.
std::string write_striped_image(const TempDir& directory) {
    constexpr int side = 120;
    std::string pixels;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // x / 3 and y / 3 are the cell's column and row. Along the top row, columns 0 to 4
            // give 0, 2, 4, 1 and 3, so columns 0 and 3 are black and the others white. Each row
            // down adds 13, which shifts the pattern sideways and makes the stripes slant.
            pixels += ((x / 3) * 7 + (y / 3) * 13) % 5 < 2 ? '\0' : '\xff';
        }
    }
    const std::string path = directory / "stripes.pgm";
    // The header's 120 120 repeats the value of side and has to change with it, or the pixel data
    // no longer matches the size. The raw data is one byte for each pixel, 0 for black and 255 for
    // white.
    testing::write_file(path, "P5\n120 120\n255\n" + pixels);
    return path;
}

TEST(LumiplotTrace, PrintsTheSvgOfOneImage) {
    const ChildOutput output = run(tracer, {fixture("conversion/disc.png")});
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_TRUE(output.standard_output.starts_with("<svg"));
    EXPECT_TRUE(output.standard_output.ends_with("</svg>\n"));
    EXPECT_EQ(output.standard_error, "");
}

// What the program writes to a terminal on its standard error; its standard output is dropped.
std::string standard_error_on_a_terminal(const std::vector<std::string>& arguments) {
    // Opens the controlling end of a new pseudo-terminal, which this process reads, while the
    // child gets the other end as its standard error. O_NOCTTY keeps the test from taking it as
    // its own controlling terminal.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        // This text begins with neither a carriage return nor a bracket, so the caller's checks
        // fail and print it as the reason.
        return "no terminal";
    }
    // ptsname returns a pointer into static storage, so the name is copied, and this is done
    // before the fork so that the child has it ready.
    const std::string name = ::ptsname(terminal);
    const pid_t child = ::fork();
    if (child == 0) {
        const int error = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(error, STDERR_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        // execv wants pointers to non-const characters, hence the casts. The strings they point to
        // stay alive until the program image is replaced, and the list must end with a null
        // pointer.
        std::vector<char*> argv{const_cast<char*>(tracer.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(tracer.c_str(), argv.data());
        ::_exit(127);
    }
    std::string written;
    char buffer[4096];
    // On Linux the read fails once the last descriptor of the child's end is closed, and that ends
    // the loop; there is no ordinary end of file. Reading comes before waitpid because a child
    // that fills the terminal's buffer would block, and waiting for it first would then never
    // return.
    for (ssize_t count; (count = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    return written;
}

// One line that goes at the end; nothing where standard error is no terminal (above).
TEST(LumiplotTrace, ShowsItsProgressOnATerminalOnly) {
    const std::string progress =
        standard_error_on_a_terminal({fixture("conversion/large-disc.png")});
    // The line starts with a carriage return and a bracket and holds a percentage, but never a
    // newline, so it is redrawn in place. The final \r\033[K moves to the first column and erases
    // the line, leaving the terminal clear for what comes next.
    EXPECT_TRUE(progress.starts_with("\r[")) << progress;
    EXPECT_NE(progress.find("%"), std::string::npos) << progress;
    EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
    EXPECT_TRUE(progress.ends_with("\r\033[K")) << progress;
}

// A failed conversion exits with 1, where the usage tests expect 2 for arguments that make no
// sense. The path is named as it was given.
TEST(LumiplotTrace, ReportsAFailureWithTheConversionMessage) {
    const ChildOutput output = run(tracer, {"/nowhere/photo.png"});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(output.standard_output, "");
    EXPECT_EQ(output.standard_error,
              "lumiplot-trace: /nowhere/photo.png: Failed to open image: No such file or "
              "directory (os error 2)\n");
}

// One real file of every format family, under every extension the family answers to.
class EveryFormat : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(EveryFormat, IsTraced) {
    const auto& [image, extension] = GetParam();
    const TempDir directory;
    // The copy gets the extension under test, which may differ from the fixture's own:
    // jpeg-progressive-444.jpg is traced as image.jfif and netpbm-plain.ppm as image.pnm.
    const std::string path = directory / (std::string("image.") + extension);
    std::filesystem::copy_file(fixture(std::string("images/") + image), path);
    const ChildOutput output = run(tracer, {path});
    EXPECT_EQ(output.exit_code, 0) << output.standard_error;
    EXPECT_TRUE(output.standard_output.starts_with("<svg")) << output.standard_output;
}

// The extension becomes the test's name, and GoogleTest needs names to be unique within a suite,
// so an extension can be listed once only.
INSTANTIATE_TEST_SUITE_P(
    Families, EveryFormat,
    ::testing::Values(
        std::pair{"png-rgba8.png", "png"}, std::pair{"png-animated.apng", "apng"},
        std::pair{"jpeg-baseline-420.jpg", "jpg"}, std::pair{"jpeg-grey.jpg", "jpeg"},
        std::pair{"jpeg-progressive-444.jpg", "jfif"}, std::pair{"gif-transparent.gif", "gif"},
        std::pair{"webp-lossy-alpha.webp", "webp"}, std::pair{"netpbm-raw.pbm", "pbm"},
        std::pair{"netpbm-raw-16bit.pgm", "pgm"}, std::pair{"netpbm-raw.ppm", "ppm"},
        std::pair{"netpbm-plain.ppm", "pnm"}, std::pair{"netpbm-rgba.pam", "pam"},
        std::pair{"tiff-rgb16-planar.tif", "tif"}, std::pair{"tiff-palette.tif", "tiff"},
        std::pair{"tga-rgba-rle-bottom-up.tga", "tga"}, std::pair{"dds-dxt5.dds", "dds"},
        std::pair{"bmp-rgba32-v5.bmp", "bmp"}, std::pair{"ico-two-sizes.ico", "ico"},
        std::pair{"hdr-flat.hdr", "hdr"}, std::pair{"exr-half-rgb.exr", "exr"},
        std::pair{"farbfeld-rgba16.ff", "ff"}, std::pair{"avif-lossless-rgb10.avif", "avif"},
        std::pair{"qoi-rgba.qoi", "qoi"}),
    [](const auto& info) { return std::string(info.param.second); });

// A photo stored on its side, 16 x 8, whose EXIF data says to turn it a quarter clockwise:
// traced upright as viewers show it, 8 x 16 enlarged three times.
TEST(LumiplotTrace, TracesAPhotoStoredOnItsSideUpright) {
    const ChildOutput output = run(tracer, {fixture("images/jpeg-exif-rotated.jpg")});
    EXPECT_EQ(output.exit_code, 0) << output.standard_error;
    // 8 x 3 is 24 and 16 x 3 is 48. If the EXIF turn were skipped, the two sizes would change
    // places.
    EXPECT_NE(output.standard_output.find(R"(width="24.000000pt" height="48.000000pt")"),
              std::string::npos)
        << output.standard_output;
}

// One command line and how it must be answered. The name is used as the test's name, so it is
// limited to letters, digits and underscores.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    std::string expected_start;  // of standard output on success, of standard error otherwise
};

class LumiplotTraceUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(LumiplotTraceUsage, AnswersAsUsersExpect) {
    const UsageCase& usage = GetParam();
    const ChildOutput output = run(tracer, usage.arguments);
    EXPECT_EQ(output.exit_code, usage.exit_code);
    // The exit code decides which stream is examined. Only the start is compared, so the rest of
    // the usage text can change without touching the table.
    const std::string& text = usage.exit_code == 0 ? output.standard_output : output.standard_error;
    EXPECT_TRUE(text.starts_with(usage.expected_start)) << text;
}

// The cases with exit code 2 never need their images: a.png and b.png are just names, since the
// arguments are refused before a file matters. An option name run together with other text is
// refused whole, so -h.png is an unknown option and not a request for help. Where the expected
// text goes on to Usage:, the usage must follow the message at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, LumiplotTraceUsage,
    ::testing::Values(
        UsageCase{"help", {"--help"}, 0, "Usage: lumiplot-trace [-m SIZE] IMAGE\n"},
        UsageCase{"short_help", {"-h"}, 0, "Usage: lumiplot-trace [-m SIZE] IMAGE\n"},
        UsageCase{"version", {"--version"}, 0, "lumiplot-trace 1.0.0\n"},
        UsageCase{"no_image", {}, 2, "lumiplot-trace: no image given\nUsage:"},
        UsageCase{"several_images_without_output",
                  {"a.png", "b.png"},
                  2,
                  "lumiplot-trace: several images need an output directory (-o DIR)\n"},
        UsageCase{"zero_jobs",
                  {"-j", "0", "-o", "out", "a.png"},
                  2,
                  "lumiplot-trace: invalid number of jobs '0'"},
        UsageCase{"jobs_not_a_number",
                  {"--jobs=two", "-o", "out", "a.png"},
                  2,
                  "lumiplot-trace: invalid number of jobs 'two'"},
        UsageCase{"memory_limit_without_unit_letter",
                  {"--memory-limit", "512MB", "a.png"},
                  2,
                  "lumiplot-trace: invalid memory limit '512MB': expected a size of "
                  "16M or more, such as 512M or 2G\n"},
        UsageCase{"memory_limit_too_small_to_start_the_tracer",
                  {"-m", "1M", "a.png"},
                  2,
                  "lumiplot-trace: invalid memory limit '1M'"},
        UsageCase{"output_without_value",
                  {"a.png", "-o"},
                  2,
                  "lumiplot-trace: option '-o' needs a value\n"},
        UsageCase{"unknown_option",
                  {"--colour", "a.png"},
                  2,
                  "lumiplot-trace: unknown option '--colour'\n"},
        // Named as given, not as the argument before them (the program's path).
        UsageCase{"file_name_read_as_short_options",
                  {"-dash.png"},
                  2,
                  "lumiplot-trace: unknown option '-dash.png'\nUsage:"},
        UsageCase{
            "unknown_short_options", {"-zzz"}, 2, "lumiplot-trace: unknown option '-zzz'\nUsage:"},
        UsageCase{"help_option_run_into_a_file_name",
                  {"-h.png"},
                  2,
                  "lumiplot-trace: unknown option '-h.png'\nUsage:"},
        UsageCase{"unknown_short_option_after_an_image",
                  {"a.png", "-j", "2", "-x"},
                  2,
                  "lumiplot-trace: unknown option '-x'\nUsage:"},
        UsageCase{"tracing_option_without_value",
                  {"a.png", "--threshold"},
                  2,
                  "lumiplot-trace: option '--threshold' needs a value\nUsage:"},
        UsageCase{"flag_given_a_value",
                  {"--invert=yes", "a.png"},
                  2,
                  "lumiplot-trace: option '--invert' takes no value\nUsage:"},
        UsageCase{"local_threshold_given_a_value",
                  {"a.png", "--local-threshold=0.4"},
                  2,
                  "lumiplot-trace: option '--local-threshold' takes no value\n"},
        UsageCase{"pixels_given_a_value",
                  {"--pixels=8", "a.png"},
                  2,
                  "lumiplot-trace: option '--pixels' takes no value\n"}),
    [](const auto& info) { return info.param.name; });

// Options that must be refused, and the message without the program's name in front or the newline
// behind, both of which the test adds.
struct RefusedValue {
    const char* name;
    std::vector<std::string> options;
    std::string message;
};

class TracingOptionValue : public ::testing::TestWithParam<RefusedValue> {};

// One line that names the option, the value and what it takes; nothing traced, nothing written,
// for one image and for a batch.
TEST_P(TracingOptionValue, IsRefusedInOneLineBeforeAnythingIsTraced) {
    const RefusedValue& refused = GetParam();
    const TempDir directory;
    const std::string image = fixture("conversion/disc.png");
    std::vector<std::string> one = refused.options;
    one.push_back(image);
    // The batch gives the same image twice, which would be a clash of output names if it ran. The
    // bad option must win: the complete standard error is its single line, and the out folder
    // named here is not created, as the check at the end of the test shows.
    std::vector<std::string> batch{"-o", directory / "out"};
    batch.insert(batch.end(), refused.options.begin(), refused.options.end());
    batch.insert(batch.end(), {image, image});
    for (const auto& arguments : {one, batch}) {
        const ChildOutput output = run(tracer, arguments);
        EXPECT_EQ(output.exit_code, 2);
        EXPECT_EQ(output.standard_error, "lumiplot-trace: " + refused.message + "\n");
        EXPECT_EQ(output.standard_output, "");
    }
    EXPECT_TRUE(list_tree(directory.path()).empty());
}

// Several values lie just past a limit, such as 1.35 against 1.34, 65 against 64 and 1000001
// against 1000000. Others look numeric but are still refused: nan and inf, 50% with its sign, and
// 02, which is not one of the three exact spellings of a scale. Size words are matched with their
// case.
INSTANTIATE_TEST_SUITE_P(
    Values, TracingOptionValue,
    ::testing::Values(
        RefusedValue{"alphamax_a_word",
                     {"--alphamax", "round"},
                     "--alphamax takes a number from 0 to 1.34, not \"round\""},
        RefusedValue{"alphamax_too_round",
                     {"--alphamax=1.35"},
                     "--alphamax takes a number from 0 to 1.34, not \"1.35\""},
        RefusedValue{"alphamax_not_a_number",
                     {"--alphamax", "nan"},
                     "--alphamax takes a number from 0 to 1.34, not \"nan\""},
        RefusedValue{"threshold_above_one",
                     {"--threshold", "1.5"},
                     "--threshold takes a number from 0 to 1 or auto, not \"1.5\""},
        RefusedValue{"threshold_below_zero",
                     {"--threshold", "-0.1"},
                     "--threshold takes a number from 0 to 1 or auto, not \"-0.1\""},
        RefusedValue{"threshold_empty",
                     {"--threshold="},
                     "--threshold takes a number from 0 to 1 or auto, not \"\""},
        RefusedValue{"threshold_with_a_unit",
                     {"--threshold", "50%"},
                     "--threshold takes a number from 0 to 1 or auto, not \"50%\""},
        RefusedValue{"turdsize_negative",
                     {"--turdsize", "-1"},
                     "--turdsize takes a whole number from 0 to 1000000, not \"-1\""},
        RefusedValue{"turdsize_fraction",
                     {"--turdsize", "2.5"},
                     "--turdsize takes a whole number from 0 to 1000000, not \"2.5\""},
        RefusedValue{"turdsize_too_large",
                     {"--turdsize", "1000001"},
                     "--turdsize takes a whole number from 0 to 1000000, not \"1000001\""},
        RefusedValue{"opttolerance_negative",
                     {"--opttolerance", "-0.01"},
                     "--opttolerance takes a number from 0 to 1, not \"-0.01\""},
        RefusedValue{"opttolerance_infinite",
                     {"--opttolerance", "inf"},
                     "--opttolerance takes a number from 0 to 1, not \"inf\""},
        RefusedValue{"scale_four", {"--scale", "4"}, "--scale takes 1, 2 or 3, not \"4\""},
        RefusedValue{"scale_zero", {"--scale", "0"}, "--scale takes 1, 2 or 3, not \"0\""},
        RefusedValue{"scale_fraction", {"--scale", "1.5"}, "--scale takes 1, 2 or 3, not \"1.5\""},
        RefusedValue{"scale_padded", {"--scale", "02"}, "--scale takes 1, 2 or 3, not \"02\""},
        RefusedValue{
            "size_unknown", {"--size", "big"}, "--size takes traced or image, not \"big\""},
        RefusedValue{
            "size_in_capitals", {"--size", "Image"}, "--size takes traced or image, not \"Image\""},
        RefusedValue{"colors_one",
                     {"--colors", "1"},
                     "--colors takes a whole number from 2 to 64 or auto, not \"1\""},
        RefusedValue{"colors_too_many",
                     {"--colors", "65"},
                     "--colors takes a whole number from 2 to 64 or auto, not \"65\""},
        RefusedValue{"colors_a_word",
                     {"--colors", "many"},
                     "--colors takes a whole number from 2 to 64 or auto, not \"many\""},
        RefusedValue{"colors_and_pixels",
                     {"--colors", "8", "--pixels"},
                     "--pixels cannot be used with --colors"},
        // A good value before does not let a bad one through.
        RefusedValue{"bad_after_good",
                     {"--turdsize", "5", "--alphamax", "2"},
                     "--alphamax takes a number from 0 to 1.34, not \"2\""}),
    [](const auto& info) { return info.param.name; });

// With no tracing option, a real photo and a logo give the very bytes they gave before there
// were any, from one image and from a batch.
TEST(LumiplotTrace, DefaultsDrawWhatTheFixedConversionDrew) {
    // The stored SVGs are compared byte for byte, so a change to any default, to the enlarging or
    // to potrace's own output fails here. The batch run then has to write the same bytes into
    // files that a single run prints.
    const TempDir directory;
    const std::vector<std::pair<std::string, std::string>> drawings{
        {"conversion/photo.jpg", "tracing/photo.svg"}, {"mark.png", "mark.svg"}};
    std::vector<std::string> batch{"-o", directory / "out"};
    for (const auto& [image, drawing] : drawings) {
        const ChildOutput one = run(tracer, {fixture(image)});
        EXPECT_EQ(one.standard_output, read_file(fixture(drawing))) << image;
        batch.push_back(fixture(image));
    }
    ASSERT_EQ(run(tracer, batch).exit_code, 0);
    EXPECT_EQ(read_file(directory / "out/photo.svg"), read_file(fixture("tracing/photo.svg")));
    EXPECT_EQ(read_file(directory / "out/mark.svg"), read_file(fixture("mark.svg")));
}

// The window's remembered options are the window's: scripts get the fixed defaults whatever the
// window last used.
TEST(LumiplotTrace, ReadsNoneOfTheWindowsRememberedOptions) {
    const TempDir config;
    std::filesystem::create_directories(config / "lumiplot");
    // Both settings differ from the defaults. Were the file read, the drawing would be inverted
    // and would no longer match the stored one.
    testing::write_file(config / "lumiplot/trace-options", "invert = true\nthreshold = auto\n");
    const ScopedEnvironment kept("XDG_CONFIG_HOME", config.path().c_str());
    const ChildOutput output = run(tracer, {fixture("mark.png")});
    EXPECT_EQ(output.standard_output, read_file(fixture("mark.svg")));
}

// Every good value is taken, at either end of its range.
TEST(LumiplotTrace, TakesEveryTracingOptionsGoodValues) {
    // The limits themselves are valid, so 0 and 1.34 pass for alphamax where 1.35 is refused
    // elsewhere. A value may follow its option as the next argument or after an equals sign, and
    // .5 needs no leading zero. The drawing's content is not examined, just that a complete one
    // was printed.
    const std::string image = fixture("conversion/disc.png");
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--threshold", "0"},
                                               {"--threshold", "1"},
                                               {"--threshold=0.35"},
                                               {"--threshold", "auto"},
                                               {"--local-threshold"},
                                               {"--invert"},
                                               {"--turdsize", "0"},
                                               {"--turdsize", "1000000"},
                                               {"--alphamax", "0"},
                                               {"--alphamax", "1.34"},
                                               {"--opttolerance", "0"},
                                               {"--opttolerance", "1"},
                                               {"--scale", "1"},
                                               {"--scale", "2"},
                                               {"--scale", "3"},
                                               {"--size", "traced"},
                                               {"--size", "image"},
                                               {"--threshold", ".5"}}) {
        std::vector<std::string> arguments = options;
        arguments.push_back(image);
        const ChildOutput output = run(tracer, arguments);
        EXPECT_EQ(output.exit_code, 0) << options.front() << " " << output.standard_error;
        EXPECT_TRUE(output.standard_output.ends_with("</svg>\n")) << options.front();
    }
}

// The options reach every image of a batch as they reach one image, and change its drawing.
TEST(LumiplotTrace, BatchTracesEveryImageWithTheOptionsGiven) {
    const TempDir directory;
    const std::vector<std::string> options{
        "--threshold",    "0.4", "--invert", "--turdsize", "5",      "--alphamax", "1",
        "--opttolerance", "0.2", "--scale",  "2",          "--size", "image"};
    const std::vector<std::string> images{fixture("tracing/white-text.png"),
                                          fixture("conversion/photo.jpg")};
    std::vector<std::string> batch{"-o", directory / "out"};
    batch.insert(batch.end(), options.begin(), options.end());
    batch.insert(batch.end(), images.begin(), images.end());
    const ChildOutput traced = run(tracer, batch);
    ASSERT_EQ(traced.exit_code, 0) << traced.standard_error;
    for (const std::string& image : images) {
        std::vector<std::string> one = options;
        one.push_back(image);
        // An output is named after the image's stem: photo.jpg becomes photo.svg.
        const std::string name = std::filesystem::path(image).stem().string() + ".svg";
        const std::string written = read_file(directory / ("out/" + name));
        // Equality with a single run shows that the batch passes the options on. The inequality
        // with a run without options shows that they had an effect; without it, a program that
        // ignored them in both modes would pass.
        EXPECT_EQ(written, run(tracer, one).standard_output) << name;
        EXPECT_NE(written, run(tracer, {image}).standard_output) << name;
    }
}

TEST(LumiplotTrace, BatchGoesOnPastFailuresAndSummarises) {
    const TempDir directory;
    const std::string out = directory / "traced";
    // The missing file stands between two good ones, so the third image shows that the batch
    // carried on. With two jobs the order of finishing is not fixed, but the one failure line must
    // still come before the summary.
    const ChildOutput output =
        run(tracer, {"-j", "2", "-o", out, fixture("conversion/disc.png"), "/nowhere/gone.png",
                     fixture("conversion/disc-transparent.png")});
    EXPECT_EQ(output.exit_code, 1);
    // The list is sorted by bytes, and a hyphen (0x2D) comes before a dot (0x2E), so
    // disc-transparent.svg precedes disc.svg.
    EXPECT_EQ(list_tree(out), (std::vector<std::string>{"disc-transparent.svg", "disc.svg"}));
    EXPECT_TRUE(read_file(out + "/disc.svg").starts_with("<svg"));
    EXPECT_EQ(output.standard_error,
              "lumiplot-trace: /nowhere/gone.png: Failed to open image: No such file or "
              "directory (os error 2)\n"
              "lumiplot-trace: traced 2 of 3 images into " +
                  out + "; 1 failed\n");
}

TEST(LumiplotTrace, BatchNeverOverwritesOneTracingWithAnother) {
    const TempDir directory;
    std::filesystem::create_directories(directory.path() / "a");
    std::filesystem::create_directories(directory.path() / "b");
    std::filesystem::copy_file(fixture("conversion/disc.png"), directory / "a/x.png");
    std::filesystem::copy_file(fixture("conversion/disc-transparent.png"), directory / "b/x.png");
    const std::string out = directory / "out";
    // Both images have the stem x and would be written to out/x.svg. The first one given keeps the
    // name, and the second fails with a message that names both sources. The folder still holds a
    // single drawing afterwards.
    const ChildOutput output =
        run(tracer, {"-o", out, directory / "a/x.png", directory / "b/x.png"});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(list_tree(out), (std::vector<std::string>{"x.svg"}));
    EXPECT_NE(
        output.standard_error.find("lumiplot-trace: " + (directory / "b/x.png") + ": " + out +
                                   "/x.svg is already the tracing of " + (directory / "a/x.png")),
        std::string::npos)
        << output.standard_error;
}

// potrace exits 0 when its SVG does not fit; the cut file must not pass as a tracing.
TEST(LumiplotTrace, SvgCutShortByAFullDiskIsAFailure) {
    const SmallDisk tmpdir("size=32k");  // the BMP (17 KB) fits, the SVG (30 KB) does not
    // A small disk has to be mounted, which is not possible everywhere, so the test skips with the
    // reason when that fails.
    if (!tmpdir.mounted()) {
        GTEST_SKIP() << tmpdir.why_not();
    }
    const TempDir directory;
    // Written while TMPDIR still has its former value, so the image takes none of the small disk's
    // room.
    const std::string image = write_striped_image(directory);
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const ChildOutput output = run(tracer, {image});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(output.standard_output.size(), 0u);
    EXPECT_TRUE(output.standard_error.starts_with(
        "lumiplot-trace: " + image +
        ": potrace failed: the SVG it wrote is incomplete (no closing </svg> after "))
        << output.standard_error;
}

TEST(LumiplotTrace, BatchLeavesNoPartialFileWhenTheOutputFolderIsFull) {
    const SmallDisk out("size=64k");
    if (!out.mounted()) {
        GTEST_SKIP() << out.why_not();
    }
    // 64 x 1024 bytes take up the whole 64k disk, so no room remains for the drawing's data.
    testing::write_file(out / "filler", std::string(64 * 1024, 'x'));
    const ChildOutput output = run(tracer, {"-o", out.path(), fixture("conversion/disc.png")});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(output.standard_error, "lumiplot-trace: " + fixture("conversion/disc.png") +
                                         ": cannot write " + (out / "disc.svg") +
                                         ": No space left on device (os error 28)\n"
                                         "lumiplot-trace: traced 0 of 1 images into " +
                                         out.path() + "; 1 failed\n");
    // Even an empty or cut disc.svg.partial would show up in this list; the filler has to be all
    // that is left.
    EXPECT_EQ(list_tree(out.path()), std::vector<std::string>{"filler"});
}

// File names are bytes: one that is not UTF-8 is traced, and names its drawing, as it is.
TEST(LumiplotTrace, NamesThatAreNotTextAreTracedAsTheyAre) {
    const TempDir directory;
    // \xe9 followed by a space and \xff are not valid UTF-8. The space and the dot also end the
    // hex escapes, which would otherwise swallow a following hex digit.
    const std::string image = directory / "caf\xe9 \xff.png";
    std::filesystem::copy_file(fixture("conversion/disc.png"), image);
    const ChildOutput alone = run(tracer, {image});
    EXPECT_EQ(alone.exit_code, 0) << alone.standard_error;
    EXPECT_TRUE(alone.standard_output.starts_with("<svg")) << alone.standard_output;

    const std::string out = directory / "out";
    const std::string gone = directory / "gone \xfe.png";
    // Its messages name the file as it is too, which the test's reader of lines would drop.
    const std::string errors = directory / "errors";
    // The shell sends standard error straight to a file, keeping its bytes. The arguments after
    // the script become $0 to $4: the program, the output folder, the good image, the missing one
    // and the file for the errors.
    const ChildOutput batch = run("/bin/sh", {"-c", "\"$0\" -o \"$1\" \"$2\" \"$3\" 2>\"$4\"",
                                              tracer, out, image, gone, errors});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_EQ(list_tree(out), std::vector<std::string>{"caf\xe9 \xff.svg"});
    EXPECT_EQ(read_file(out + "/caf\xe9 \xff.svg"), alone.standard_output);
    EXPECT_EQ(read_file(errors), "lumiplot-trace: " + gone +
                                     ": Failed to open image: No such file or directory (os "
                                     "error 2)\nlumiplot-trace: traced 1 of 2 images into " +
                                     out + "; 1 failed\n");
}

// Something that already occupies a name the batch needs. make puts it there, and an empty refusal
// marks the one kind of case in which the batch should go ahead.
struct InTheWayCase {
    const char* name;
    const char* file;  // in the output folder, before the run
    std::function<void(const std::string&)> make;
    const char* refusal;  // after the file's path; empty where the drawing is written
};

class BatchOutputInTheWay : public ::testing::TestWithParam<InTheWayCase> {};

// Whatever holds an output's names, the batch never waits on it and never removes what it did
// not make: only a regular file left by a write that never finished is written anew.
TEST_P(BatchOutputInTheWay, IsRefusedByNameAndLeftAsItWas) {
    const InTheWayCase& in_the_way = GetParam();
    const TempDir directory;
    const std::string out = directory / "out";
    std::filesystem::create_directory(out);
    // The target of the symbolic link case. It lies outside the output folder, so text changed
    // here would mean that the batch had written through the link.
    testing::write_file(directory / "elsewhere.svg", "another file");
    const std::string file = out + "/" + in_the_way.file;
    in_the_way.make(file);
    // The folder's content with the obstacle in place and before the run, to which the refused
    // cases may add exactly one drawing.
    const std::vector<std::string> before = list_tree(out);
    // A run that waits for ever is stopped, and fails the test.
    const ChildOutput output =
        run("/usr/bin/timeout", {"-k", "5", "30", tracer, "-o", out, fixture("conversion/disc.png"),
                                 fixture("conversion/disc-transparent.png")});
    EXPECT_EQ(read_file(directory / "elsewhere.svg"), "another file");
    // The second image has no obstacle, so it is traced whether the first one succeeds or not.
    EXPECT_TRUE(read_file(out + "/disc-transparent.svg").starts_with("<svg"));
    if (std::string_view(in_the_way.refusal).empty()) {
        EXPECT_EQ(output.exit_code, 0) << output.standard_error;
        EXPECT_TRUE(read_file(out + "/disc.svg").starts_with("<svg"));
        // The partial name is gone from the list, as the finished file holds its final name alone.
        EXPECT_EQ(list_tree(out), (std::vector<std::string>{"disc-transparent.svg", "disc.svg"}));
        return;
    }
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(output.standard_error,
              "lumiplot-trace: " + fixture("conversion/disc.png") + ": cannot write " + out +
                  "/disc.svg: " + file + in_the_way.refusal +
                  "\nlumiplot-trace: traced 1 of 2 images into " + out + "; 1 failed\n");
    // Expected content: what was there, plus the drawing of the unobstructed image. The addition
    // is sorted in because list_tree gives its names in order.
    std::vector<std::string> after = before;
    after.push_back("disc-transparent.svg");
    std::ranges::sort(after);
    EXPECT_EQ(list_tree(out), after);
    struct stat status {};
    // lstat looks at the entry itself. With stat, the symbolic link would be followed to a regular
    // file and the check below would fail for it.
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode));
}

// Opening a pipe for writing normally blocks until someone reads from it, so a batch that opened
// this one plainly would hang. The lambda returns nothing because ASSERT_EQ can be used only where
// a plain return is allowed.
const auto make_fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };

// An obstacle may sit on the final name or on the .partial name used while writing; the refusal
// quotes whichever one was occupied. The last case is a regular file with a cut SVG in it, and its
// empty refusal means it is replaced by a complete drawing.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchOutputInTheWay,
    ::testing::Values(
        InTheWayCase{"pipe_as_partial", "disc.svg.partial", make_fifo,
                     " is a named pipe, not a regular file"},
        InTheWayCase{"link_as_partial", "disc.svg.partial",
                     [](const std::string& path) {
                         std::filesystem::create_symlink("../elsewhere.svg", path);
                     },
                     " is a symbolic link, not a regular file"},
        InTheWayCase{"folder_as_partial", "disc.svg.partial",
                     [](const std::string& path) { std::filesystem::create_directory(path); },
                     " is a directory, not a regular file"},
        InTheWayCase{"pipe_as_drawing", "disc.svg", make_fifo,
                     " is a named pipe, not a regular file"},
        InTheWayCase{"leftover_partial", "disc.svg.partial",
                     [](const std::string& path) { testing::write_file(path, "<svg>cut"); }, ""}),
    [](const auto& info) { return info.param.name; });

// A thread's stack is as large as the stack limit, so under an address-space limit only a few
// of sixteen workers can start: the batch runs with those.
TEST(LumiplotTrace, BatchRunsWithTheWorkersThatCouldStart) {
#if defined(LUMIPLOT_SANITIZE)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
    const TempDir directory;
    // The limits are 512 MiB of stack (536870912 bytes) and 1 GiB of address space (1073741824).
    // Each new thread reserves a full stack, so two of them would already fill the whole limit,
    // and the sixteen asked for cannot all start.
    std::vector<std::string> arguments{"--stack=" + std::to_string(512 << 20),
                                       "--as=" + std::to_string(1024 << 20),
                                       tracer,
                                       "-j",
                                       "16",
                                       "-o",
                                       directory / "out"};
    for (int i = 0; i < 16; ++i) {
        arguments.push_back(directory / ("disc" + std::to_string(i) + ".png"));
        std::filesystem::copy_file(fixture("conversion/disc.png"), arguments.back());
    }
    const ChildOutput output = run("/usr/bin/prlimit", arguments);
    EXPECT_EQ(output.exit_code, 0) << output.standard_error;
    // All sixteen drawings must be there: workers that could not start cost speed, not images.
    EXPECT_EQ(list_tree(directory / "out").size(), 16u);
}

TEST(LumiplotTrace, TemporaryDirectoriesAreRemovedAtExit) {
    // The outputs get a folder apart from TMPDIR, so whatever remains under TMPDIR is a leftover.
    // One image fails on purpose, as the clearing must not depend on success.
    const TempDir out;
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    run(tracer, {"-j", "2", "-o", out / "svg", fixture("conversion/disc.png"),
                 fixture("conversion/disc-transparent.png"), "/nowhere/gone.png"});
    EXPECT_TRUE(list_tree(tmpdir.path()).empty());
}

// A process that has ended and been reaped: its number names nothing running.
pid_t a_dead_process() {
    // The child leaves at once by _exit, which runs none of the test program's exit handlers.
    // Waiting for it matters: until it is reaped, a zombie still holds the process number.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// A folder with the given mode holding empty files of these names.
void make_folder(const std::string& path, mode_t mode, const std::vector<std::string>& files) {
    // The mode is set by chmod at the end, because the umask would alter a mode given at creation,
    // and a folder without write permission could not take the files.
    std::filesystem::create_directory(path);
    for (const std::string& file : files) {
        testing::write_file(path + "/" + file, "");
    }
    ::chmod(path.c_str(), mode);
}

// Every entry below the folder, links as links.
std::vector<std::string> entries_below(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    // This iterator does not go into linked folders unless told to, so the link case adds one
    // entry and not the files of its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A process killed outright cannot clean up; the next start removes what it left, and only
// that: a private folder of ours, named after a process that is gone, holding nothing else.
TEST(LumiplotTrace, StartRemovesTheFoldersOfDeadProcesses) {
    const TempDir tmpdir;
    // The names follow the pattern lumiplot-PROCESS-SUFFIX. The first prefix carries the number of
    // a process that has ended, the second that of this test, which is alive during the run.
    const std::string dead = "lumiplot-" + std::to_string(a_dead_process()) + "-";
    const std::string alive = "lumiplot-" + std::to_string(::getpid()) + "-";
    const std::vector<std::string> left{"lumiplot-input.bmp", "lumiplot-output.svg"};
    // This folder and the next two fulfil all the conditions and must go: one with conversion
    // files, an empty one and one with a pasted image. The others each break one condition, such
    // as a live process, no process number, a file of another name, a mode open to others, a held
    // lock, or being a file or a link.
    make_folder(tmpdir / (dead + "a1B2c3"), 0700, left);
    make_folder(tmpdir / (dead + "empty0"), 0700, {});
    make_folder(tmpdir / (dead + "paste0"), 0700, {"Pasted image.png"});  // the window's paste
    make_folder(tmpdir / (alive + "alive1"), 0700, left);
    make_folder(tmpdir / "lumiplot-ab12CD", 0700, left);  // names no process
    make_folder(tmpdir / (dead + "other1"), 0700, {"lumiplot-input.bmp", "notes.txt"});
    make_folder(tmpdir / (dead + "shared"), 0755, left);
    make_folder(tmpdir / (dead + "locked"), 0700, left);
    testing::write_file(tmpdir / (dead + "file00"), "");
    make_folder(tmpdir / "elsewhere", 0700, left);
    std::filesystem::create_directory_symlink(tmpdir / "elsewhere", tmpdir / (dead + "link00"));
    // Root is needed to give a folder away. Elsewhere this case is left out and the rest of the
    // test still holds.
    if (::geteuid() == 0) {  // another user's, which only root can make
        make_folder(tmpdir / (dead + "nobody"), 0700, left);
        ASSERT_EQ(::chown((tmpdir / (dead + "nobody")).c_str(), 65534, 65534), 0);
    }
    // Taken before the run: everything there is, less the three folders that should vanish. An
    // exact comparison afterwards catches a folder removed wrongly as well as one left behind.
    std::vector<std::string> kept = entries_below(tmpdir.path());
    std::erase_if(kept, [&](const std::string& entry) {
        return entry.starts_with(dead + "a1B2c3") || entry.starts_with(dead + "empty0") ||
               entry.starts_with(dead + "paste0");
    });
    // Held by a live process that this one cannot see by its number (another pid namespace).
    const UniqueFd lock(::open((tmpdir / (dead + "locked")).c_str(), O_RDONLY | O_DIRECTORY));
    // The lock belongs to the open descriptor, so it is held until the UniqueFd goes at the end of
    // the test, well after the run.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    // The image does not exist, so no tracing happens; the removal at start is what this run is
    // for. Its own temporary folder, if it makes one, must be gone as well for the lists to match.
    run(tracer, {"/nowhere/image.png"});
    EXPECT_EQ(entries_below(tmpdir.path()), kept);
}

// Whatever step runs out of memory, the tracer ends with a message, never with a crash.
TEST(LumiplotTrace, RunningOutOfMemoryIsAMessage) {
#if defined(LUMIPLOT_SANITIZE)
    GTEST_SKIP() << "sanitizers reserve more address space than the limits leave";
#endif
    const std::string image = fixture("conversion/large-disc.png");
    bool enlarging_ran_out = false;
    // Raises the address-space limit by 2 MiB at a time from 24 to 256, so that memory runs out at
    // different steps of the work. The shift turns MiB into bytes: 24 << 20 is 25165824. The loop
    // ends at the first limit that is large enough for a complete run.
    for (int megabytes = 24; megabytes <= 256; megabytes += 2) {
        const ChildOutput output =
            run("/usr/bin/prlimit", {"--as=" + std::to_string(megabytes << 20), tracer, image});
        if (output.standard_error.find("error while loading shared libraries") !=
            std::string::npos) {
            continue;  // too tight for the program to start at all
        }
        if (output.exit_code == 0) {
            break;
        }
        // A crash would be reported with another exit code than 1, so this line is the one that
        // tells a message from a crash.
        ASSERT_EQ(output.exit_code, 1) << megabytes << " MiB: " << output.standard_error;
        // The tracer runs under the same limit and may be the one to run out.
        const bool said_why = output.standard_error.find("out of memory") != std::string::npos ||
                              output.standard_error.find("potrace failed: ") != std::string::npos;
        EXPECT_TRUE(said_why) << megabytes << " MiB: " << output.standard_error;
        enlarging_ran_out |= output.standard_error.find(
                                 "Failed to convert to BMP: out of memory") != std::string::npos;
    }
    // Guards the test itself: at least one limit must have stopped the enlarging step in
    // particular, or the sweep no longer reaches that step and its range or stride needs another
    // look.
    EXPECT_TRUE(enlarging_ran_out);
}

// Grey noise, the most boundary for its size, so the most memory for potrace: about 200 MB
// here, some 830 MB at twice the width and height.
std::string write_noise(const TempDir& directory, const std::string& name, int width, int height) {
    // Seeded with the width, and mt19937 gives the same sequence on every platform, so the noise
    // is repeatable. Two images of equal width begin with the same pixels.
    std::mt19937 random(static_cast<unsigned>(width));
    // The width is widened first, so the product is computed as size_t and not as int. 2000 x 1500
    // gives 3000000 bytes, one for each pixel.
    std::string pixels(static_cast<std::size_t>(width) * height, '\0');
    for (char& pixel : pixels) {
        pixel = static_cast<char>(random() & 0xFF);
    }
    const std::string path = directory / name;
    testing::write_file(
        path, "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels);
    return path;
}

std::string too_detailed(const std::string& image, const std::string& memory) {
    // The complete line for an image stopped by the memory ceiling. memory is the share that image
    // had, in the rounded form the program prints, such as 0.5 GB for a limit of 512M.
    return "lumiplot-trace: " + image +
           ": potrace failed: the image is too detailed to trace in the memory available (" +
           memory + ")\n";
}

TEST(LumiplotTrace, DetailedPictureTracesUnderTheDefaultCeilingAndFailsUnderATightOne) {
    const TempDir directory;
    const std::string noise = write_noise(directory, "noise.pgm", 2000, 1500);
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    // The same noise is run twice, first with no limit given and then with 512M, so the limit is
    // the only difference between success and refusal.
    const ChildOutput traced = run(tracer, {noise});
    EXPECT_EQ(traced.exit_code, 0) << traced.standard_error;
    EXPECT_TRUE(traced.standard_output.ends_with("</svg>\n"));
    const ChildOutput refused = run(tracer, {"--memory-limit", "512M", noise});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.standard_output, "");
    EXPECT_EQ(refused.standard_error, too_detailed(noise, "0.5 GB"));
    // Neither run may leave anything under TMPDIR, the refused one included.
    EXPECT_EQ(list_tree(tmpdir.path()), std::vector<std::string>{});
}

// The images traced at the same time share the limit: what one image can do in it alone,
// two at once cannot.
TEST(LumiplotTrace, MemoryLimitIsSharedByTheImagesTracedAtOnce) {
    const TempDir directory;
    const std::string first = write_noise(directory, "first.pgm", 1000, 750);
    const std::string second = write_noise(directory, "second.pgm", 1000, 750);
    // The limit, images and folder are equal in both runs and only the number of jobs changes. One
    // job has the full 300M for its image; two jobs have 150M each, which is 0.146 of 1024M and is
    // printed as 0.1 GB. Both images fail then, and each is looked for separately because the
    // order of their messages can vary.
    const ChildOutput one_at_a_time =
        run(tracer, {"-m", "300M", "-j", "1", "-o", directory / "out", first, second});
    EXPECT_EQ(one_at_a_time.exit_code, 0) << one_at_a_time.standard_error;
    const ChildOutput two_at_once =
        run(tracer, {"-m", "300M", "-j", "2", "-o", directory / "out", first, second});
    EXPECT_EQ(two_at_once.exit_code, 1);
    EXPECT_NE(two_at_once.standard_error.find(too_detailed(first, "0.1 GB")), std::string::npos)
        << two_at_once.standard_error;
    EXPECT_NE(two_at_once.standard_error.find(too_detailed(second, "0.1 GB")), std::string::npos)
        << two_at_once.standard_error;
}

// potrace's heap served the fast way ("1") or the system's ("0"): the same drawing, and the
// same ceiling, which stops noise that needs some 210 MB with the one message.
TEST(LumiplotTrace, EitherHeapDrawsTheSameAndStopsAtTheCeiling) {
    const TempDir directory;
    const std::string noise = write_noise(directory, "noise.pgm", 1000, 750);
    const std::string photo = fixture("conversion/photo.jpg");
    std::vector<std::string> drawings;
    // Each pass adds the photo's drawing and then the noise's, so indexes 0 and 1 come from the
    // fast heap and 2 and 3 from the system's. Corresponding pictures are therefore two places
    // apart.
    for (const char* fast : {"1", "0"}) {
        SCOPED_TRACE(std::string("LUMIPLOT_FAST_TRACER=") + fast);
        const ScopedEnvironment heap("LUMIPLOT_FAST_TRACER", fast);
        for (const std::string& picture : {photo, noise}) {
            const ChildOutput traced = run(tracer, {picture});
            EXPECT_EQ(traced.exit_code, 0) << traced.standard_error;
            drawings.push_back(traced.standard_output);
        }
        // 128M is an eighth of 1024M and is printed as 0.1 GB. It is well below what the noise
        // needs, so both heaps have to be stopped by it.
        const ChildOutput refused = run(tracer, {"-m", "128M", noise});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.standard_error, too_detailed(noise, "0.1 GB"));
    }
    // An assertion and not an expectation, since the lines below index into the list.
    ASSERT_EQ(drawings.size(), 4u);
    EXPECT_EQ(drawings[0], drawings[2]);
    EXPECT_EQ(drawings[1], drawings[3]);
}

// A copy of lumiplot-trace in a folder of its own, beside a stand-in for potrace.
class StandInTracer : public ::testing::Test {
  protected:
    // The copy runs the potrace that stands in its own folder, so a test controls the tracer by
    // what it puts there. Until install is called there is none.
    void SetUp() override { std::filesystem::copy_file(tracer, folder_ / "lumiplot-trace"); }

    void install(const std::string& script) {
        write_executable(folder_ / "potrace", "#!/bin/sh\n" + script);
    }

    ChildOutput trace(const std::vector<std::string>& arguments) {
        return run(folder_ / "lumiplot-trace", arguments);
    }

    ChildOutput trace_disc() { return trace({fixture("conversion/disc.png")}); }

    TempDir folder_;
};

// Gone, or a zombie: nothing runs any more.
bool process_ended(pid_t pid) {
    // The line looks like 123 (sleep) S 1 and so on. The name may itself contain a parenthesis, so
    // the last one is searched for; two characters after it stands the state letter, Z for a
    // zombie. No parenthesis at all means there was nothing to read, so the process is gone.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.substr(name_end + 2, 1) == "Z";
}

// lumiplot-trace run on a thread of its own, with a stand-in tracer that notes its process
// and its parent's, then waits, so that the conversion stays in flight.
class HeldTracer : public StandInTracer {
  protected:
    // Holds every conversion, or every one but the first, which it completes. lumiplot-trace
    // runs under a shell, which reports how it ended as "status N" (its standard output).
    void start(const std::vector<std::string>& arguments, bool first_completes = false) {
        install(std::string(first_completes ? completes_first : "") +
                "echo $$ $PPID >> \"$(dirname \"$0\")/pids\"\nexec sleep 60\n");
        // After -c and the script, the errors file becomes $0 and the program $1. The shift
        // removes the program, so "$@" holds just its arguments.
        std::vector<std::string> shell_arguments{
            "-c", "program=$1; shift; (\"$program\" \"$@\" 2>\"$0\"); echo \"status $?\"",
            folder_ / "errors", folder_ / "lumiplot-trace"};
        shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
        // run blocks until the program has ended, so it gets a thread of its own. That thread
        // writes output_, which may be read only after it has been joined.
        running_ =
            std::jthread([this, shell_arguments] { output_ = run("/bin/sh", shell_arguments); });
    }

    // Waits until this many stand-ins are running; returns lumiplot-trace's process.
    pid_t wait_until_tracing(std::size_t count = 1) {
        const bool started = eventually([&] { return held().size() >= count; });
        EXPECT_TRUE(started) << "no stand-in tracer started";
        return started ? held().front().second : 0;
    }

    // The shell's standard output, and lumiplot-trace's standard error.
    ChildOutput finish() {
        // The join comes first: it makes output_ complete and means that the errors file is no
        // longer being written to.
        running_.join();
        output_.standard_error = read_file(folder_ / "errors");
        return output_;
    }

    // The stand-ins that ran, each with the lumiplot-trace that started it.
    std::vector<std::pair<pid_t, pid_t>> held() {
        std::istringstream lines(read_file(folder_ / "pids"));
        std::vector<std::pair<pid_t, pid_t>> pids;
        pid_t tracer = 0;
        pid_t parent = 0;
        while (lines >> tracer >> parent) {
            pids.emplace_back(tracer, parent);
        }
        return pids;
    }

    void TearDown() override {
        for (const auto& [stand_in, parent] : held()) {
            ::kill(stand_in, SIGKILL);  // a failed case leaves nothing waiting behind it
        }
    }

    static constexpr const char* completes_first =
        "if mkdir \"$(dirname \"$0\")/first\" 2>/dev/null; then\n"
        "  echo '<svg></svg>' > \"$4\"; exit 0\n"
        "fi\n";

    std::jthread running_;
    ChildOutput output_;
};

TEST_F(HeldTracer, TracerEndsWithAKilledLumiplotTrace) {
    start({fixture("conversion/disc.png")});
    ::kill(wait_until_tracing(), SIGKILL);
    finish();
    const pid_t stand_in = held().front().first;
    EXPECT_TRUE(eventually([&] { return process_ended(stand_in); }));
}

// A signal and the kind of run it interrupts: a batch, a colour tracing, or a single image when
// neither flag is set.
struct StopCase {
    const char* name;
    int signal;
    bool batch;
    bool colour = false;  // each layer's tracer held at once
};

class StopSignals : public HeldTracer, public ::testing::WithParamInterface<StopCase> {};

// A stop ends lumiplot-trace as the signal itself would (the shell says 128 + its number) and
// leaves no temporary folder, partial output or tracer behind; complete outputs stay.
TEST_P(StopSignals, CleanUpThenEndAsTheSignalWould) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string out = folder_ / "out";
    std::filesystem::copy_file(fixture("conversion/disc.png"), folder_ / "third.png");
    if (GetParam().batch) {
        start({"-j", "2", "-o", out, fixture("conversion/disc.png"),
               fixture("conversion/disc-transparent.png"), folder_ / "third.png"},
              true);
    } else if (GetParam().colour) {
        start({"--colors", "6", fixture("colour/logo-five-colours.png")});
    } else {
        start({fixture("conversion/disc.png")});
    }
    ::kill(wait_until_tracing(GetParam().batch ? 2 : 1), GetParam().signal);
    const ChildOutput output = finish();
    // For SIGINT, number 2, the shell reports 130; for SIGTERM, number 15, it reports 143; for
    // SIGHUP, number 1, it reports 129. A program that cleaned up and then left with an ordinary
    // exit code would not match.
    EXPECT_EQ(output.standard_output, "status " + std::to_string(128 + GetParam().signal) + "\n");
    EXPECT_EQ(output.standard_error, "");
    EXPECT_EQ(list_tree(tmpdir.path()), std::vector<std::string>{});
    for (const auto& [stand_in, parent] : held()) {
        EXPECT_TRUE(eventually([&] { return process_ended(stand_in); }));
    }
    if (GetParam().batch) {
        const auto outputs = list_tree(out);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_TRUE(outputs.front().ends_with(".svg")) << outputs.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals,
                         ::testing::Values(StopCase{"ctrl_c", SIGINT, false},
                                           StopCase{"ctrl_c_batch", SIGINT, true},
                                           StopCase{"terminate_batch", SIGTERM, true},
                                           StopCase{"hang_up", SIGHUP, false},
                                           StopCase{"ctrl_c_colour", SIGINT, false, true}),
                         [](const auto& info) { return info.param.name; });

// lumiplot-trace IMAGE | head, with head gone before the SVG comes: a quiet end by SIGPIPE,
// as for any command in a pipeline, and no temporary folder left.
TEST_F(StandInTracer, BrokenPipeEndsQuietlyAndCleanly) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string reader_gone = folder_ / "reader-gone";
    install("while [ ! -e " + reader_gone +
            " ]; do sleep 0.01; done\necho '<svg></svg>' > \"$4\"\n");
    const ChildOutput output =
        run("/bin/bash",
            {"-c", "set -o pipefail; \"$0\" \"$1\" | { exec <&-; : > \"$2\"; }; echo \"status $?\"",
             folder_ / "lumiplot-trace", fixture("conversion/disc.png"), reader_gone});
    // SIGPIPE is number 13, and 128 + 13 is 141. Without pipefail the shell would report the
    // reader's status and hide this one.
    EXPECT_EQ(output.standard_output, "status 141\n");
    EXPECT_EQ(output.standard_error, "");
    EXPECT_EQ(list_tree(tmpdir.path()), std::vector<std::string>{});
}

struct TracerCase {
    const char* name;
    std::string script;
    int exit_code;
    std::string standard_output;
    std::string message;
};

class TracerRules : public StandInTracer, public ::testing::WithParamInterface<TracerCase> {};

// $4 is the SVG file the tracer is told to write.
const std::string svg_body = "<svg>\n<path d=\"M0 0\"/>\n</svg>\n";

// Both streams are compared in full, so a rejected SVG must not reach standard output even in
// part.
TEST_P(TracerRules, JudgeTheTracerRun) {
    install(GetParam().script);
    const ChildOutput output = trace_disc();
    EXPECT_EQ(output.exit_code, GetParam().exit_code);
    EXPECT_EQ(output.standard_output, GetParam().standard_output);
    const std::string expected_error =
        GetParam().message.empty()
            ? ""
            : "lumiplot-trace: " + fixture("conversion/disc.png") + ": " + GetParam().message;
    EXPECT_EQ(output.standard_error, expected_error);
}

// What the tracer said on standard error is preferred as the reason; the signal is named when it
// said nothing. An exit code of 0 is not enough, since the SVG must exist, be UTF-8 and be closed.
// The cut one has 19 bytes: 6 for the opening tag and its newline, 13 for the start of the path.
// \377 is the byte 0xFF, which never occurs in UTF-8. In the last case the inner \r\n is kept,
// while the one at the end is replaced by a single newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracerRules,
    ::testing::Values(
        TracerCase{"exit_one_with_a_line", "echo 'potrace: bad input' >&2; exit 1\n", 1, "",
                   "potrace failed: potrace: bad input\n"},
        TracerCase{"exit_one_silently", "exit 1\n", 1, "", "potrace failed: \n"},
        TracerCase{"exit_after_reading_part_of_the_raster",
                   "head -c 100 \"$1\" > /dev/null; echo 'potrace: premature end' >&2; exit 1\n", 1,
                   "", "potrace failed: potrace: premature end\n"},
        TracerCase{"killed_by_a_signal", "echo dying >&2; kill -9 $$\n", 1, "",
                   "potrace failed: dying\n"},
        TracerCase{"killed_silently", "kill -9 $$\n", 1, "",
                   "potrace failed: terminated by signal 9 (Killed)\n"},
        TracerCase{"exit_zero_without_svg", "exit 0\n", 1, "",
                   "No such file or directory (os error 2)\n"},
        TracerCase{"svg_cut_short", "printf '<svg>\\n<path d=\"M0 0' > \"$4\"\n", 1, "",
                   "potrace failed: the SVG it wrote is incomplete (no closing </svg> after 19 "
                   "bytes)\n"},
        TracerCase{"svg_not_utf8", "printf '<svg>\\377</svg>' > \"$4\"\n", 1, "",
                   "stream did not contain valid UTF-8\n"},
        TracerCase{"svg_not_utf8_after_a_run_of_ascii",
                   "printf '<svg><desc>sixteen letters.\\377</desc></svg>' > \"$4\"\n", 1, "",
                   "stream did not contain valid UTF-8\n"},
        TracerCase{"svg_in_utf8_beyond_ascii",
                   "printf '<svg><desc>caf\\303\\251 \\342\\234\\223</desc></svg>' > \"$4\"\n", 0,
                   "<svg><desc>caf\u00e9 \u2713</desc></svg>\n", ""},
        TracerCase{"standard_output_is_ignored",
                   "echo chatter; printf '" + svg_body + "' > \"$4\"\n", 0, svg_body, ""},
        TracerCase{
            "crlf_header_is_kept",
            "printf '<?xml version=\"1.0\" standalone=\"no\"?>\\r\\n<svg></svg>\\r\\n' > \"$4\"\n",
            0, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<svg></svg>\n", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(StandInTracer, TracerGetsTheBmpAndTheFixedOptions) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string log = folder_ / "arguments";
    // Logs each argument on a line of its own, then the first two bytes of the bitmap, BM, the
    // signature of a BMP file.
    install("for a in \"$@\"; do echo \"$a\"; done > " + log + "\nhead -c 2 \"$1\" >> " + log +
            "\necho '<svg></svg>' > \"$4\"\n");
    ASSERT_EQ(trace_disc().exit_code, 0);
    const std::string arguments = read_file(log);
    const std::string private_directory = arguments.substr(0, arguments.find("/lumiplot-input"));
    EXPECT_TRUE(private_directory.starts_with(tmpdir / "lumiplot-")) << arguments;
    EXPECT_EQ(arguments, private_directory + "/lumiplot-input.bmp\n-s\n-o\n" + private_directory +
                             "/lumiplot-output.svg\n--turdsize\n30\n--alphamax\n0.8\n"
                             "--opttolerance\n0.05\n--flat\nBM");
}

// What a stand-in potrace finds in its environment: "LD_PRELOAD|MALLOC_CONF".
class TracerHeap : public StandInTracer {
  protected:
    void SetUp() override {
        StandInTracer::SetUp();
        install("echo \"$LD_PRELOAD|$MALLOC_CONF\" > " + log_ + "\necho '<svg></svg>' > \"$4\"\n");
    }

    // lumiplot-trace on the disc in a mount namespace of its own, where each kernel setting
    // reads as given; a setting this kernel lacks is left as it is (absent).
    ChildOutput trace_seeing(const std::vector<std::pair<std::string, std::string>>& settings) {
        // For one setting the script reads: stop on the first error, bind $1 over the setting,
        // shift 1, then exec what is left. The arguments behind it are sh as $0, the prepared
        // files, and last lumiplot-trace with its image. The private propagation keeps the mounts
        // from showing outside this namespace.
        std::string script = "set -e\n";
        std::vector<std::string> arguments{"--mount", "--propagation", "private", "/bin/sh", "-c"};
        std::vector<std::string> files;
        for (std::size_t index = 0; index < settings.size(); ++index) {
            const auto& [setting, content] = settings[index];
            if (!std::filesystem::exists(setting)) {
                continue;
            }
            files.push_back(folder_ / ("setting-" + std::to_string(index)));
            testing::write_file(files.back(), content);
            // The number comes from files.size() and not from index, because skipped settings have
            // no file and would otherwise leave gaps in the numbering.
            script += "mount --bind \"$" + std::to_string(files.size()) + "\" " + setting + "\n";
        }
        script += "shift " + std::to_string(files.size()) + "\nexec \"$@\"\n";
        arguments.push_back(script);
        arguments.push_back("sh");
        arguments.insert(arguments.end(), files.begin(), files.end());
        arguments.push_back(folder_ / "lumiplot-trace");
        arguments.push_back(fixture("conversion/disc.png"));
        return run("/usr/bin/unshare", arguments);
    }

    // Whether the namespace could not be made here (no privilege to mount, say).
    static bool no_namespace(const ChildOutput& output) {
        // A failed unshare or mount ends the script before lumiplot-trace starts, so the program's
        // name is missing from the errors. A failure that does name it is a real one and must not
        // be skipped.
        return output.exit_code != 0 &&
               output.standard_error.find("lumiplot-trace") == std::string::npos;
    }

    // Whether this machine could run potrace on jemalloc in huge pages at all.
    static bool offers_fast_heap() {
        // The switch is forced on just for this question, which is asked inside the test's own
        // process. An empty answer means that even then the fast heap is not to be had here.
        const ScopedEnvironment forced("LUMIPLOT_FAST_TRACER", "1");
        return !fast_heap_environment().empty();
    }

    std::string seen() const { return read_file(log_); }

    std::string jemalloc_in_huge_pages() const {
        return jemalloc_library() + ("|" + std::string(fast_heap_options)) + "\n";
    }

    // Built from folder_, which belongs to the base class and so exists before this member is
    // initialised.
    const std::string log_ = folder_ / "heap";
    const std::string huge_pages_ = "/sys/kernel/mm/transparent_hugepage/enabled";
    const std::string free_page_reporting_ =
        "/sys/module/page_reporting/parameters/page_reporting_order";
};

// A kernel that keeps its free memory to itself, as a private mount namespace shows one.
TEST_F(TracerHeap, IsJemallocInHugePagesUnlessSwitchedOff) {
    if (!offers_fast_heap()) {
        GTEST_SKIP() << "no transparent huge pages here, or no " << jemalloc_library();
    }
    const std::vector<std::pair<std::string, std::string>> keeping = {
        {free_page_reporting_, "4294967295\n"}};
    const ChildOutput fast = trace_seeing(keeping);
    if (no_namespace(fast)) {
        GTEST_SKIP() << "cannot mount in a namespace of its own here: " << fast.standard_error;
    }
    ASSERT_EQ(fast.exit_code, 0) << fast.standard_error;
    EXPECT_EQ(seen(), jemalloc_in_huge_pages());
    // Set after the first run, so the two runs see the same kernel settings and differ in this
    // switch alone. The bare bar then shows that neither variable was passed on.
    const ScopedEnvironment off("LUMIPLOT_FAST_TRACER", "0");
    ASSERT_EQ(trace_seeing(keeping).exit_code, 0);
    EXPECT_EQ(seen(), "|\n");
}

// A kernel that gives no huge pages: potrace runs on the system's heap, as it always did.
TEST_F(TracerHeap, IsTheSystemsWhereTheKernelOffersNoHugePages) {
    if (!std::filesystem::exists(huge_pages_)) {
        GTEST_SKIP() << "this kernel has no transparent huge pages at all";
    }
    // The kernel marks the choice in force with square brackets, so this content reads as huge
    // pages being off even though the other words are listed.
    const ChildOutput output = trace_seeing({{huge_pages_, "always madvise [never]\n"}});
    if (no_namespace(output)) {
        GTEST_SKIP() << "cannot mount in a namespace of its own here: " << output.standard_error;
    }
    ASSERT_EQ(output.exit_code, 0) << output.standard_error;
    EXPECT_EQ(seen(), "|\n");
}

// A virtual machine's kernel that hands its free 2 MiB blocks back to the host: a huge page
// would have to be filled again by the host, so potrace keeps the system's heap unless the
// switch asks for jemalloc's huge pages all the same.
TEST_F(TracerHeap, IsTheSystemsWhereFreeMemoryGoesBackToTheHostUnlessSwitchedOn) {
    if (!offers_fast_heap() || !std::filesystem::exists(free_page_reporting_)) {
        GTEST_SKIP() << "no huge pages, jemalloc or free page reporting in this kernel";
    }
    const std::vector<std::pair<std::string, std::string>> reporting = {
        {free_page_reporting_, "9\n"}};
    const ChildOutput output = trace_seeing(reporting);
    if (no_namespace(output)) {
        GTEST_SKIP() << "cannot mount in a namespace of its own here: " << output.standard_error;
    }
    ASSERT_EQ(output.exit_code, 0) << output.standard_error;
    EXPECT_EQ(seen(), "|\n");
    // The kernel setting stays as it was for the first run. Now the switch is on, and it must
    // outweigh what the setting would lead to.
    const ScopedEnvironment on("LUMIPLOT_FAST_TRACER", "1");
    ASSERT_EQ(trace_seeing(reporting).exit_code, 0);
    EXPECT_EQ(seen(), jemalloc_in_huge_pages());
}

TEST_F(StandInTracer, FailedConversionLeavesItsFilesForTheNextOne) {
    const TempDir tmpdir;
    const ScopedEnvironment environment("TMPDIR", tmpdir.path().c_str());
    const std::string log = folder_ / "log";
    // The first run writes an SVG and fails; the second finds both files still there.
    install("if [ -e " + log + " ]; then ls \"$(dirname \"$1\")\" >> " + log +
            "; echo '<svg></svg>' > \"$4\"; else echo first > " + log +
            "; echo partial > \"$4\"; exit 1; fi\n");
    // One job makes the order certain: the disc fails first, and the second image is then
    // converted by the same worker.
    const ChildOutput output =
        trace({"-j", "1", "-o", folder_ / "out", fixture("conversion/disc.png"),
               fixture("conversion/disc-transparent.png")});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_EQ(read_file(log), "first\nlumiplot-input.bmp\nlumiplot-output.svg\n");
    EXPECT_TRUE(list_tree(tmpdir.path()).empty());
}

TEST_F(StandInTracer, UnwritableOutputFolderFailsBeforeAnyTracing) {
    const SmallDisk out("size=16k", MS_RDONLY);
    if (!out.mounted()) {
        GTEST_SKIP() << out.why_not();
    }
    const std::string log = folder_ / "log";
    install("echo ran >> " + log + "\nexit 1\n");
    const ChildOutput output = trace({"-o", out.path(), fixture("conversion/disc.png"),
                                      fixture("conversion/disc-transparent.png")});
    EXPECT_EQ(output.exit_code, 1);
    // One message for the folder and nothing more: no line for either image and no summary.
    EXPECT_EQ(output.standard_error, "lumiplot-trace: cannot write into " + out.path() +
                                         ": Read-only file system (os error 30)\n");
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(StandInTracer, MissingOrUnrunnableTracerIsNamed) {
    EXPECT_EQ(trace_disc().standard_error,
              "lumiplot-trace: " + fixture("conversion/disc.png") +
                  ": Failed to run potrace: No such file or directory (os error 2)\n");
    // write_file takes the place of install here, so the script exists but may not be executed.
    // The error changes from a missing file to a denied permission.
    testing::write_file(folder_ / "potrace", "#!/bin/sh\n");
    EXPECT_EQ(trace_disc().standard_error,
              "lumiplot-trace: " + fixture("conversion/disc.png") +
                  ": Failed to run potrace: Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace lumiplot
