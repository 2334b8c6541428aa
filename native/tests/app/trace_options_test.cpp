/*
 * Follows tracing options from the page's JSON into TraceOptions, through the settings text and
 * its file, and out again through the routed commands. Two option sets are compared in their page
 * form, the JSON that page_trace_options gives, so one comparison covers what the page would see.
 * The refusal table fixes the wording of errors, while the settings tests expect damaged text to
 * fall back to defaults. Tests that touch the settings file first point XDG_CONFIG_HOME at a
 * temporary folder, which keeps the user's own settings out of the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/conversions.hpp"
#include "app/page_trace_options.hpp"
#include "app/router.hpp"
#include "app/trace_settings.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::FakeWindow;
using testing::make_call;
using Outcome = shell::CommandReply::Outcome;

TEST(PageTraceOptions, NoMemberIsTheFixedConversion) {
    const auto options = trace_options_from_page(nlohmann::json::object());
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(page_trace_options(*options), page_trace_options(TraceOptions{}));
}

// A number may come as a JSON number or as its text: alphamax is sent as the string "1.2" and read
// as 1.2. Names are those of the command line without the leading dashes.
TEST(PageTraceOptions, TakesEachOptionAsTheCommandLineDoes) {
    const auto options = trace_options_from_page({{"threshold", 0.35},
                                                  {"invert", true},
                                                  {"local-threshold", false},
                                                  {"turdsize", 4},
                                                  {"alphamax", "1.2"},
                                                  {"scale", 2},
                                                  {"size", "image"}});
    ASSERT_TRUE(options) << options.error();
    EXPECT_DOUBLE_EQ(options->threshold, 0.35);
    // A number given for the threshold leaves the automatic choice off; the word auto, tried
    // further down, turns it on.
    EXPECT_FALSE(options->auto_threshold);
    EXPECT_TRUE(options->invert);
    EXPECT_FALSE(options->local_threshold);
    EXPECT_EQ(options->turdsize, 4u);
    EXPECT_DOUBLE_EQ(options->alphamax, 1.2);
    EXPECT_EQ(options->scale, 2u);
    EXPECT_EQ(options->size, DrawingSize::image);
    EXPECT_EQ(options->mode, TraceMode::black_and_white);

    const auto colour = trace_options_from_page({{"colors", "auto"}, {"threshold", "auto"}});
    ASSERT_TRUE(colour) << colour.error();
    EXPECT_EQ(colour->mode, TraceMode::colour);
    // With auto the mode is colour but the count stays empty, which is how an automatic count
    // differs from a fixed one such as 12.
    EXPECT_FALSE(colour->colours.has_value());
    EXPECT_TRUE(colour->auto_threshold);
    EXPECT_EQ(trace_options_from_page({{"colors", 12}})->colours, 12u);
}

// Reads the sent members, writes them out, reads that and writes again. The two written forms are
// compared with each other and not with what was sent, because the sent object names just a few of
// the options.
TEST(PageTraceOptions, GivesBackWhatItTook) {
    for (const nlohmann::json& sent :
         {nlohmann::json{{"threshold", "auto"}, {"colors", 64}, {"turdsize", 0}},
          nlohmann::json{{"threshold", 0.05}, {"local-threshold", true}, {"alphamax", 0}},
          nlohmann::json{{"pixels", true}, {"size", "image"}, {"opttolerance", 1}}}) {
        const auto options = trace_options_from_page(sent);
        ASSERT_TRUE(options) << options.error();
        const auto again = trace_options_from_page(page_trace_options(*options));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(page_trace_options(*again), page_trace_options(*options)) << sent.dump();
    }
}

// An options value the page might send and the exact error it must give.
struct Refusal {
    nlohmann::json options;
    std::string message;
};

class PageTraceOptionsRefuse : public ::testing::TestWithParam<Refusal> {};

// The whole message is compared, so a change of wording in the shared option parser fails here as
// well as in the command line's tests.
TEST_P(PageTraceOptionsRefuse, WithTheCommandLinesWords) {
    const auto options = trace_options_from_page(GetParam().options);
    ASSERT_FALSE(options) << GetParam().options.dump();
    EXPECT_EQ(options.error(), GetParam().message);
}

// Messages name the option with its two dashes though the page sends it without them; a key that
// already has dashes is unknown. The value appears as its JSON text, so true and null are quoted
// like a mistyped word. A switch is stricter than a number: invert takes a JSON true or false, and
// neither 1 nor "yes" will do. The last two cases are a clash between two valid options and an
// array in place of the object.
INSTANTIATE_TEST_SUITE_P(
    Table, PageTraceOptionsRefuse,
    ::testing::Values(
        Refusal{{{"threshold", 1.5}},
                "--threshold takes a number from 0 to 1 or auto, not \"1.5\""},
        Refusal{{{"threshold", -0.1}},
                "--threshold takes a number from 0 to 1 or auto, not \"-0.1\""},
        Refusal{{{"threshold", true}},
                "--threshold takes a number from 0 to 1 or auto, not \"true\""},
        Refusal{{{"threshold", nullptr}},
                "--threshold takes a number from 0 to 1 or auto, not \"null\""},
        Refusal{{{"alphamax", "round"}}, "--alphamax takes a number from 0 to 1.34, not \"round\""},
        Refusal{{{"turdsize", -1}},
                "--turdsize takes a whole number from 0 to 1000000, not \"-1\""},
        Refusal{{{"turdsize", 2.5}},
                "--turdsize takes a whole number from 0 to 1000000, not \"2.5\""},
        Refusal{{{"colors", 65}}, "--colors takes a whole number from 2 to 64 or auto, not \"65\""},
        Refusal{{{"colors", 1}}, "--colors takes a whole number from 2 to 64 or auto, not \"1\""},
        Refusal{{{"scale", 4}}, "--scale takes 1, 2 or 3, not \"4\""},
        Refusal{{{"size", "big"}}, "--size takes traced or image, not \"big\""},
        Refusal{{{"invert", "yes"}}, "--invert takes true or false, not \"yes\""},
        Refusal{{{"invert", 1}}, "--invert takes true or false, not 1"},
        Refusal{{{"curves", 3}}, "unknown tracing option \"curves\""},
        Refusal{{{"--invert", true}}, "unknown tracing option \"--invert\""},
        Refusal{{{"pixels", true}, {"colors", 8}}, "--pixels cannot be used with --colors"},
        Refusal{nlohmann::json::array({"invert"}),
                "the tracing options are not an object but [\"invert\"]"}));

// Sets options away from their defaults, so a value lost on the way through the text would come
// back as the default and show in the comparison. The default set makes the same trip afterwards.
TEST(TraceSettings, TextKeepsTheOptions) {
    TraceOptions options;
    options.auto_threshold = true;
    options.invert = true;
    options.turdsize = 7;
    options.alphamax = 1.1;
    options.size = DrawingSize::image;
    options.mode = TraceMode::colour;
    options.colours = 9;
    const TraceOptions read = trace_settings_from_text(trace_settings_text(options));
    EXPECT_EQ(page_trace_options(read), page_trace_options(options));
    EXPECT_EQ(page_trace_options(trace_settings_from_text(trace_settings_text({}))),
              page_trace_options(TraceOptions{}));
}

// Each line stands alone. Out of range (threshold = 7), no equals sign (alphamax 1.0), an unknown
// word (size = huge), stray bytes, a comment and an unknown name all leave the defaults. A
// carriage return, missing or extra spaces, and a last line without a newline do no harm: invert,
// turdsize 12 and opttolerance 0.2 are still read.
TEST(TraceSettings, ADamagedLineLosesOnlyItsOwnValue) {
    const TraceOptions read = trace_settings_from_text(
        "threshold = 7\n"
        "invert = true\r\n"
        "alphamax 1.0\n"
        "turdsize = 12\n"
        "\xff\xfe garbage = = =\n"
        "size = huge\n"
        "colors = 3\n"
        "pixels = true\n"
        "local-threshold = maybe\n"
        "  opttolerance=0.2  \n"
        "# scale = 2\n"
        "unknown = 1");
    EXPECT_DOUBLE_EQ(read.threshold, default_threshold);
    EXPECT_FALSE(read.auto_threshold);
    EXPECT_TRUE(read.invert);
    EXPECT_DOUBLE_EQ(read.alphamax, TraceOptions{}.alphamax);
    EXPECT_EQ(read.turdsize, 12u);
    EXPECT_EQ(read.size, DrawingSize::traced);
    // The first of two ways of drawing stays.
    EXPECT_EQ(read.mode, TraceMode::colour);
    // colors = 3 comes before pixels = true, and the two exclude each other, so the later line is
    // dropped and the count of 3 is kept.
    EXPECT_EQ(read.colours, 3u);
    EXPECT_FALSE(read.local_threshold);
    EXPECT_DOUBLE_EQ(read.opttolerance, 0.2);
    // The line that sets the scale starts with #, so no scale is read from it.
    EXPECT_FALSE(read.scale.has_value());
}

TEST(TraceSettings, LiveInTheConfigurationFolder) {
    const testing::TempDir home;
    const testing::ScopedEnvironment config("XDG_CONFIG_HOME", (home / "config").c_str());
    EXPECT_EQ(trace_settings_path(), home / "config/lumiplot/trace-options");
    {
        // A relative XDG_CONFIG_HOME is passed over and the path is built from HOME and .config
        // instead. Both variables return to their former values at the end of this block, so the
        // steps below use home/config again.
        const testing::ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
        const testing::ScopedEnvironment user("HOME", home.path().c_str());
        EXPECT_EQ(trace_settings_path(), home / ".config/lumiplot/trace-options");
    }
    // None yet: the defaults.
    EXPECT_EQ(page_trace_options(read_trace_settings()), page_trace_options(TraceOptions{}));
    TraceOptions options;
    options.invert = true;
    // Nothing has made the config folder yet, so writing has to create the folders above the file
    // too.
    ASSERT_TRUE(write_trace_settings(options));
    EXPECT_TRUE(read_trace_settings().invert);
    // Not text at all, or not a file: the defaults, silently.
    testing::write_file(*trace_settings_path(), std::string("\0\x01\x02invert", 9));
    EXPECT_FALSE(read_trace_settings().invert);
    // A folder takes the file's place, so the path exists but cannot be read as a file.
    std::filesystem::remove(*trace_settings_path());
    std::filesystem::create_directory(*trace_settings_path());
    EXPECT_FALSE(read_trace_settings().invert);
}

// Sends one command through the router as the page would and blocks until its reply has come. A
// null for the arguments stands for a call without any.
shell::CommandReply routed(const std::string& name, nlohmann::json arguments) {
    return make_call(name, std::move(arguments), std::make_shared<FakeWindow>(), route_command)
        .get()
        .reply;
}

// The two commands share their state through the settings file alone, as each call gets a new
// window. A refused set must leave the file as it was: after the bad alphamax, the remembered
// threshold and invert still come back unchanged.
TEST(TraceOptionCommands, TheWindowOpensWithTheOptionsItRemembered) {
    const testing::TempDir home;
    const testing::ScopedEnvironment config("XDG_CONFIG_HOME", home.path().c_str());
    const auto defaults = routed("trace_options", nullptr);
    ASSERT_EQ(defaults.outcome, Outcome::resolved);
    EXPECT_EQ(defaults.value, page_trace_options(TraceOptions{}));

    const nlohmann::json chosen{{"threshold", "auto"}, {"invert", true}};
    EXPECT_EQ(routed("remember_trace_options", {{"options", chosen}}).outcome, Outcome::resolved);
    const auto remembered = routed("trace_options", nullptr);
    EXPECT_EQ(remembered.value["threshold"], "auto");
    EXPECT_EQ(remembered.value["invert"], true);

    const auto refused = routed("remember_trace_options", {{"options", {{"alphamax", "round"}}}});
    EXPECT_EQ(refused.outcome, Outcome::rejected);
    EXPECT_EQ(refused.value, "--alphamax takes a number from 0 to 1.34, not \"round\"");
    EXPECT_EQ(routed("trace_options", nullptr).value, remembered.value);
}

// The options travel as a nested object beside the path. Leaving it out gives the defaults, and
// one bad member makes the whole request an error.
TEST(TraceOptionCommands, AConversionRequestCarriesItsOptions) {
    const auto request = parse_conversion_request(
        "vectorize", {{"path", "/x.png"}, {"options", {{"invert", true}, {"colors", 8}}}});
    ASSERT_TRUE(request) << request.error();
    EXPECT_TRUE(request->options.invert);
    EXPECT_EQ(request->options.colours, 8u);
    const auto plain = parse_conversion_request("vectorize", {{"path", "/x.png"}});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(page_trace_options(plain->options), page_trace_options(TraceOptions{}));
    const auto refused =
        parse_conversion_request("vectorize", {{"path", "/x.png"}, {"options", {{"scale", 0}}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "--scale takes 1, 2 or 3, not \"0\"");
}

TEST(TraceOptionCommands, ConversionRefusesABadOptionBeforeTracing) {
    const auto refused = routed("vectorize", {{"path", testing::fixture("conversion/disc.png")},
                                              {"options", {{"threshold", 2}}}});
    EXPECT_EQ(refused.outcome, Outcome::rejected);
    EXPECT_EQ(refused.value, "--threshold takes a number from 0 to 1 or auto, not \"2\"");
    // No potrace child exists after the refusal, in keeping with the threshold of 2 being turned
    // down before a tracer is started.
    EXPECT_TRUE(testing::children_named("potrace").empty());

    const auto traced = routed("vectorize", {{"path", testing::fixture("conversion/disc.png")},
                                             {"options", {{"invert", true}}}});
    ASSERT_EQ(traced.outcome, Outcome::resolved) << traced.value.dump();
    const auto inverted = testing::run(testing::built_executable("lumiplot-trace"),
                                       {"--invert", testing::fixture("conversion/disc.png")});
    // The command line ends its output with a newline that the page's text lacks, so one is added
    // before the two are compared.
    EXPECT_EQ(traced.value.get<std::string>() + "\n", inverted.standard_output);
}

}  // namespace
}  // namespace lumiplot
