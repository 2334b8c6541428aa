/*
 * Checks progress reporting at two levels. PotraceProgressReader is fed recorded streams directly
 * and must turn the marks of the bar into shares while handing back only the message text. Then
 * vectorize converts a fixture with a ConversionWatch whose callbacks write into a shared Heard,
 * and the recorded reports are checked after the call returns. A second run without a watch gives
 * the drawing to compare with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "engine/conversion/vectorize.hpp"
#include "engine/tracer/potrace_progress.hpp"
#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::fixture;

struct BarCase {
    const char* name;
    std::string stream;
    // Counts only the marks of the bar itself: the name "a|b=c.bmp" holds a bar and an equals sign
    // too, yet its case expects 40, not 41.
    int marks;
    std::string message;
};

// What potrace writes with --progress --tty dumb, as measured: complete, cut short by a failure
// right after the last mark, and a failure before any bar.
const BarCase bar_cases[] = {
    {"complete", "lumiplot-input.bmp:        |" + std::string(40, '=') + "| 100%\n", 40, ""},
    {"out of memory",
     "noise.bmp:          |" + std::string(16, '=') +
         "potrace: noise.bmp: Cannot allocate memory\n",
     16, "potrace: noise.bmp: Cannot allocate memory\n"},
    {"before any bar", "potrace: bad.bmp: file format error: invalid bmp file\n", 0,
     "potrace: bad.bmp: file format error: invalid bmp file\n"},
    {"a name with a bar", "a|b=c.bmp:   |" + std::string(40, '=') + "| 100%\n", 40, ""},
    {"unterminated", "potrace: something went wrong", 0, "potrace: something went wrong"},
};

class PotraceProgressBar : public ::testing::TestWithParam<BarCase> {};

// Every way of cutting the stream into two pieces reads the same.
TEST_P(PotraceProgressBar, ReadsTheSharesAndKeepsOnlyTheMessage) {
    const BarCase& bar = GetParam();
    // The cut runs from 0 up to and including the size, so the whole stream in one piece is tried
    // as well.
    for (std::size_t cut = 0; cut <= bar.stream.size(); ++cut) {
        std::vector<double> shares;
        // A fresh reader for each cut, since it carries its place in the stream from one take to
        // the next.
        PotraceProgressReader reader([&](double done) { shares.push_back(done); });
        std::string message;
        for (const auto piece : {std::string_view(bar.stream).substr(0, cut),
                                 std::string_view(bar.stream).substr(cut)}) {
            if (!piece.empty()) {  // an empty piece ends the stream
                message += reader.take(piece);
            }
        }
        // The text returned by this closing call counts too, as a message without a line end may
        // be held until the stream is over.
        message += reader.take({});
        EXPECT_EQ(message, bar.message) << "cut at " << cut;
        // A wrong count must end the test here, because back() below needs at least one share.
        // Forty marks make a full bar, so 16 marks must end at 16 / 40 = 0.4.
        ASSERT_EQ(shares.size(), static_cast<std::size_t>(bar.marks)) << "cut at " << cut;
        if (bar.marks > 0) {
            EXPECT_DOUBLE_EQ(shares.back(), bar.marks / 40.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PotraceProgressBar, ::testing::ValuesIn(bar_cases),
                         [](const auto& info) {
                             // Test names allow no spaces, so "out of memory" becomes
                             // out_of_memory.
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Filled by callbacks that may run on several threads, so they hold the mutex for every access.
// The test reads it without the lock, after vectorize has returned.
struct Heard {
    std::mutex mutex;
    std::vector<std::pair<ConversionStep, double>> progress;
    std::vector<std::string> rasters;
    bool raster_existed = false;
    // The number of reports recorded when the raster was announced, and so the index of the first
    // report that came after it.
    std::size_t progress_before_raster = 0;
};

// The callbacks keep a reference to heard, which must outlive the run that uses the watch.
ConversionWatch listening(Heard& heard) {
    return {[&heard](ConversionStep step, double done) {
                const std::lock_guard lock(heard.mutex);
                heard.progress.emplace_back(step, done);
            },
            [&heard](const std::string& path) {
                const std::lock_guard lock(heard.mutex);
                struct stat facts {};
                // Looked at inside the callback, while the raster is being announced, since the
                // file need not outlast the conversion.
                heard.raster_existed = ::stat(path.c_str(), &facts) == 0 && facts.st_size > 0;
                heard.rasters.push_back(path);
                heard.progress_before_raster = heard.progress.size();
            }};
}

// The steps come in order, each from 0 to 1, with the raster complete before the tracer starts;
// asking potrace for its progress changes nothing in the drawing.
TEST(ConversionProgress, StepsComeInOrderAndTheDrawingIsTheSame) {
    Heard heard;
    const auto watched = vectorize(fixture("conversion/large-disc.png"), {}, {}, listening(heard));
    const auto plain = vectorize(fixture("conversion/large-disc.png"));
    ASSERT_TRUE(watched.has_value()) << watched.error();
    EXPECT_EQ(*watched, *plain);

    ASSERT_EQ(heard.rasters.size(), 1u);
    EXPECT_TRUE(heard.raster_existed);
    ConversionStep step = ConversionStep::reading;
    double share = 0;
    for (std::size_t i = 0; i < heard.progress.size(); ++i) {
        const auto [next_step, done] = heard.progress[i];
        // Relies on the enumerators being declared in the order in which the steps run.
        EXPECT_GE(next_step, step) << "report " << i;
        const double next_share = conversion_share(next_step, done);
        if (next_step != ConversionStep::enlarging) {  // bands report from several threads
            EXPECT_GE(next_share, share) << "report " << i;
        }
        if (next_step == ConversionStep::tracing) {
            EXPECT_GE(i, heard.progress_before_raster) << "the tracer reported before its raster";
        }
        step = next_step;
        // Keeps the highest share so far, not the latest. If enlarging reports 0.5 and then 0.4,
        // the steps after it are still measured against the share for 0.5.
        share = std::max(share, next_share);
    }
    const std::vector<ConversionStep> ends{ConversionStep::reading, ConversionStep::enlarging,
                                           ConversionStep::tracing, ConversionStep::finishing};
    // Compares with exactly 1.0, so a step that stops just short of its end counts as never ended.
    for (const ConversionStep each : ends) {
        EXPECT_TRUE(std::ranges::find(heard.progress, std::pair{each, 1.0}) != heard.progress.end())
            << step_name(each) << " never ended";
    }
    // The tracer's own progress, not only its start and end.
    EXPECT_GT(std::ranges::count_if(heard.progress,
                                    [](const auto& report) {
                                        // Both comparisons are strict, which leaves out the
                                        // reports of 0 and 1 that mark the start and end of the
                                        // step.
                                        return report.first == ConversionStep::tracing &&
                                               report.second > 0 && report.second < 1;
                                    }),
              10);
    EXPECT_DOUBLE_EQ(conversion_share(ConversionStep::finishing, 1.0), 1.0 - shown_drawing_share);
}

}  // namespace
}  // namespace lumiplot
