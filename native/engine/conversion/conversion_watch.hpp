#pragma once

#include <functional>
#include <string>

namespace lumiplot {

// The steps of a conversion, in the order they run.
enum class ConversionStep { reading, enlarging, tracing, finishing };

// The step's name as a caller shows or sends it: "reading", "enlarging", "tracing", "finishing".
const char* step_name(ConversionStep step);

// How far the whole conversion is, from 0 to 1, when the step is this far: each step takes
// the share of a typical conversion's time it takes (the tracer most of it). The finishing step
// ends short of 1, leaving the rest to whoever shows the drawing.
double conversion_share(ConversionStep step, double done);
inline constexpr double shown_drawing_share = 0.05;

// What a conversion tells as it goes, for a caller that shows it. Called on the converting
// threads (during the enlargement, several at once), so each must be quick and thread-safe;
// either may be empty.
struct ConversionWatch {
    // How much of the step is done, from 0 to 1. A step may skip ahead; it never goes back.
    std::function<void(ConversionStep step, double done)> progress;
    // The tracer's 1-bit raster at this path is complete, and the tracer reads it next. The
    // file is deleted when the conversion ends: open it here to read it later.
    std::function<void(const std::string& raster_path)> raster_written;

    void report(ConversionStep step, double done) const {
        if (progress) {
            progress(step, done);
        }
    }
};

}  // namespace lumiplot
