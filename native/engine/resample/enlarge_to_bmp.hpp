#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/bmp/bmp_format.hpp"
#include "engine/bmp/encode_planar.hpp"
#include "engine/common/result.hpp"
#include "engine/image/image.hpp"
#include "engine/resample/enlarge.hpp"
#include "engine/threshold/local_background.hpp"

namespace lumiplot {

// Where the time of one banded enlargement went: CPU seconds summed over its threads (measured
// per row, which itself costs a few microseconds a row).
struct EnlargeTimings {
    double convert_seconds = 0;     // source rows to float planes
    double vertical_seconds = 0;    // vertical pass
    double horizontal_seconds = 0;  // horizontal pass
    double encode_seconds = 0;      // clamp, round, reduce, composite, BGR order
    double write_seconds = 0;       // the BMP header and every band's write
    unsigned threads = 0;
};

// What the BMP holds of the enlarged image.
enum class RasterKind {
    // Every pixel at 8 bits per channel: byte for byte what enlarge_reference followed by
    // write_bmp writes.
    full,
    // One bit per pixel: black or white as the tracer would decide from the full raster (see
    // bilevel_bmp_geometry).
    bilevel,
};

// How the bilevel raster decides ink: one cut for the whole image, or, with a background, a
// cut that follows it (the threshold's share of the paper's level at each pixel).
struct BilevelRule {
    BilevelCut cut;
    const LocalBackground* background = nullptr;
    double threshold = default_threshold;
};

// Enlarges the image factor times (three unless told) with Lanczos-3 and writes it as a BMP at
// path: bands of
// output rows spread over one thread per core, each band filtered through small reused
// buffers and written at its place in the file; no image-sized intermediate is made. The
// failure text is the cause alone. A stop requested through the token ends it before the next
// band, with the failure "stopped" and the file partly written. Progress, when given, hears
// the share of bands begun (from the working threads, in no set order) and 1 at the end.
using EnlargeProgress = std::function<void(double done)>;
Status enlarge_to_bmp(const Image& source, const std::string& path,
                      RasterKind kind = RasterKind::full, EnlargeTimings* timings = nullptr,
                      std::stop_token stop = {}, const EnlargeProgress& progress = {},
                      std::uint32_t factor = enlargement_factor, const BilevelRule& rule = {});

// Sorts one enlarged row, given as one float plane per channel in the source's layout and range
// (the planes readable up to width rounded up to 16), into classes 0 .. layers - 1, one byte a
// pixel. A pixel is ink in every layer up to its class; a class of 255 is ink in none.
using RowClassifier =
    std::function<void(const float* const* planes, std::size_t width, std::uint8_t* classes)>;

// The same banded enlargement, each row classified once and written as one bit a pixel into the
// 1-bit BMP of every layer, paths[i] holding layer i (see RowClassifier).
Status enlarge_to_layer_bmps(const Image& source, const std::vector<std::string>& paths,
                             const RowClassifier& classify, std::uint32_t factor,
                             std::stop_token stop = {}, const EnlargeProgress& progress = {});

// The file's sizes for this source, before anything is enlarged; fails with the BMP's own
// wording when they do not fit its 32-bit fields.
Result<BmpGeometry> enlarged_bmp_geometry(const Image& source, RasterKind kind,
                                          std::uint32_t factor = enlargement_factor);

}  // namespace lumiplot
