#pragma once

#include <string_view>

namespace lumiplot {

// The failure of a conversion stopped through its token.
inline constexpr std::string_view conversion_cancelled = "Tracing cancelled";

// What the failure of a conversion whose image cannot be read starts with; the image reader's
// own words follow.
inline constexpr std::string_view image_open_failure = "Failed to open image: ";

// What the failure of the tracer itself starts with.
inline constexpr std::string_view tracer_failure_start = "potrace failed: ";

// What became of a conversion that failed, beside its message, so that no caller tells failures
// apart by their words.
enum class FailureKind {
    other,          // any other step: the raster, the drawing read back, a wrong argument
    cancelled,      // stopped, as the user asked
    cannot_open,    // the image's file could not be read at all
    not_an_image,   // read, but no reader decodes it
    tracer_failed,  // the tracer ran and failed
};

// The kind of a failure of the conversion's steps, which word each kind so.
FailureKind failure_kind(std::string_view message);

}  // namespace lumiplot
