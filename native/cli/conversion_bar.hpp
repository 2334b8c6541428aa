#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

#include "engine/conversion/conversion_watch.hpp"

namespace lumiplot::cli {

// One image's progress on a terminal: a bar with its share and the step under way, redrawn on
// one line at most ten times a second and only forward. Shows nothing where the stream is not a
// terminal (a file, a pipe, a log).
class ConversionBar {
  public:
    explicit ConversionBar(std::FILE* stream);
    ConversionBar(const ConversionBar&) = delete;
    ConversionBar& operator=(const ConversionBar&) = delete;

    // A watch that draws on this bar; empty when there is no terminal. Outlives neither.
    ConversionWatch watch();
    // Takes the bar off the line, leaving it for what comes next.
    void finish();

  private:
    void advance(ConversionStep step, double done);

    std::mutex mutex_;
    std::FILE* stream_;
    bool shown_;
    bool drawn_ = false;
    double share_ = 0;
    std::chrono::steady_clock::time_point last_drawn_{};
};

}  // namespace lumiplot::cli
