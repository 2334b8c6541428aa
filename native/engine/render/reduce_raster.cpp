/*
 * Scales an uncompressed 1-bit or 24-bit BMP held in memory to a requested pixel size by averaging
 * the source area under each output pixel. The bit depth picks a header parser, whose layout turns
 * image rows into file positions. Column spans are computed once up front, row spans as each
 * output row is reached. Bands of output rows run on several threads, which share the file, layout
 * and column spans for reading and write to separate rows of one image, so no lock is needed. A
 * stop request discards the partly filled image.
 */
#include "engine/render/reduce_raster.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/common/usable_cores.hpp"
#include "engine/render/render_drawing.hpp"

namespace lumiplot {

namespace {

// Limit on the output's width times height, 268,435,456 pixels; the source's size is not held to
// it.
constexpr std::uint64_t most_pixels = std::uint64_t{1} << 28;

// Little-endian read without a bounds check: the caller must know that at + 1 lies inside the
// file. The high byte is widened before the shift, so the arithmetic stays unsigned.
std::uint32_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | std::uint32_t{bytes[at + 1]} << 8;
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16;
}

// Holds only positions and sizes, not the bytes, so row() must be given the same file that the
// layout was parsed from.
struct BilevelLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bottom_up = true;
    bool black_is_one = false;  // which palette entry is black
    std::uint64_t data_offset = 0;
    std::uint32_t stride = 0;

    // Takes y counted from the top of the picture. In a bottom-up file of height 100, y = 0 is
    // stored row 99. The product is taken in 64 bits because stride times row can pass 32 bits; y
    // must be below height.
    const std::uint8_t* row(std::span<const std::uint8_t> file, std::uint32_t y) const {
        const std::uint32_t stored = bottom_up ? height - 1 - y : y;
        return file.data() + data_offset + std::uint64_t{stored} * stride;
    }
};

// Checks the header before anything is derived from it, so that row() on the result points at a
// whole row within the file for each y below height. The fixed offsets read here end at byte 50,
// which the 54-byte minimum covers.
Result<BilevelLayout> bilevel_layout(std::span<const std::uint8_t> file) {
    const auto refuse = [] { return failure("The raster is not a 1-bit BMP"); };
    constexpr std::size_t file_header = 14;
    if (file.size() < file_header + 40 || file[0] != 'B' || file[1] != 'M') {
        return refuse();
    }
    const std::uint32_t info_size = u32_at(file, 14);
    const auto width = static_cast<std::int32_t>(u32_at(file, 18));
    const auto height = static_cast<std::int32_t>(u32_at(file, 22));
    const std::uint32_t colours = u32_at(file, 46);
    // A negative height marks a top-down file. INT32_MIN is refused because negating it further
    // down would overflow. The remaining fields must say one plane, one bit per pixel and no
    // compression; a colour count of 0 stands for the full two entries.
    if (info_size < 40 || info_size > 124 || width <= 0 || height == 0 || height == INT32_MIN ||
        u16_at(file, 26) != 1 || u16_at(file, 28) != 1 || u32_at(file, 30) != 0 ||
        (colours != 0 && colours != 2)) {
        return refuse();
    }
    const std::size_t palette = file_header + info_size;
    if (file.size() < palette + 8) {
        return refuse();
    }
    // Gives 0 for pure black, 255 for pure white and -1 for any other colour. Entries are 4 bytes
    // apart, and the fourth byte is ignored.
    auto grey = [&](std::size_t entry) -> int {
        const std::uint8_t* bgr = file.data() + palette + 4 * entry;
        if (bgr[0] == 0 && bgr[1] == 0 && bgr[2] == 0) {
            return 0;
        }
        if (bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255) {
            return 255;
        }
        return -1;
    };
    const int first = grey(0);
    const int second = grey(1);
    // One entry must be black and the other white, in either order. With two equal entries the
    // bits could not tell black from white.
    if (first < 0 || second < 0 || first == second) {
        return refuse();
    }
    BilevelLayout layout;
    layout.width = std::uint32_t(width);
    layout.height = std::uint32_t(height < 0 ? -height : height);
    layout.bottom_up = height > 0;
    layout.black_is_one = second == 0;
    layout.data_offset = u32_at(file, 10);
    // Rows are padded to whole 4-byte units: a width of 33 gives 64 / 32 * 4 = 8 bytes.
    layout.stride = (layout.width + 31) / 32 * 4;
    // Pixel data may not overlap the palette, and the last row must end within the file. The sum
    // is done in 64 bits so that large header values cannot wrap round and pass.
    if (layout.data_offset < palette + 8 ||
        layout.data_offset + std::uint64_t{layout.stride} * layout.height > file.size()) {
        return failure("The raster is truncated");
    }
    return layout;
}

// Set bits among pixels [first, last) of a row, the leftmost pixel in each byte's top bit.
// With readable_beyond, 8 bytes may be read from any byte of the row: a short run is then
// counted in one load.
std::uint32_t ones_in(const std::uint8_t* row, std::uint32_t first, std::uint32_t last,
                      bool readable_beyond) {
    if (first >= last) {
        return 0;
    }
    // Up to 7 bits are shifted out to reach the first pixel, which leaves at least 57 usable bits
    // in the 64-bit load.
    if (readable_beyond && last - first <= 57) {
        std::uint64_t word;
        std::memcpy(&word, row + (first >> 3), 8);
        // The swap puts the row's first byte at the top of the word, so that pixels run from the
        // highest bit down.
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word);
        }
        word <<= first & 7;
        // The run is at least 1 pixel long here, so the shift is at most 63. For pixels [13, 20)
        // the load starts at byte 1, shifts left by 5 and keeps the top 7 bits.
        return std::popcount(word >> (64 - (last - first)));
    }
    const std::uint32_t first_byte = first >> 3;
    const std::uint32_t last_byte = last >> 3;
    const unsigned head_mask = 0xffu >> (first & 7);
    // Keeps the pixels before last in its byte: for last = 20 the mask is 0xf0, pixels 16 to 19.
    // When last is a multiple of 8 the mask is 0.
    const unsigned tail_mask = ~(0xffu >> (last & 7)) & 0xffu;
    if (first_byte == last_byte) {
        return std::popcount(unsigned(row[first_byte]) & head_mask & tail_mask);
    }
    std::uint32_t ones = std::popcount(unsigned(row[first_byte]) & head_mask);
    std::uint32_t byte = first_byte + 1;
    // No byte swap is needed for whole bytes, since the count does not depend on their order.
    for (; byte + 8 <= last_byte; byte += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + byte, 8);
        ones += std::popcount(word);
    }
    for (; byte < last_byte; ++byte) {
        ones += std::popcount(unsigned(row[byte]));
    }
    // With an empty mask the run ends on a byte boundary, and last_byte may lie just past the row,
    // so it must not be read.
    if (tail_mask != 0) {
        ones += std::popcount(unsigned(row[last_byte]) & tail_mask);
    }
    return ones;
}

// The source pixels [start, end) that one output pixel spans, as whole pixels and the shares
// of the partly covered ones at either end.
struct Span {
    std::uint32_t first = 0;        // first pixel touched, with its share
    std::uint32_t inner_begin = 0;  // the pixels between the ends: [inner_begin, inner_end)
    std::uint32_t inner_end = 0;
    std::uint32_t last = 0;  // last pixel touched, with its share unless it is the first
    double first_share = 0, last_share = 0;
    double length = 0;
};

// Maps output pixel index onto the source axis; index must be below target, and both sizes above
// zero. Reducing 10 to 4, index 1 covers 2.5 to 5: first 2 with share 0.5, inner [3, 4), last 4
// with share 1, length 2.5. The shares and the inner count add up to the length.
Span span_of(std::uint32_t index, std::uint32_t source, std::uint32_t target) {
    const double start = double(std::uint64_t{index} * source) / target;
    const double end = double(std::uint64_t{index + 1} * source) / target;
    Span span;
    span.length = end - start;
    span.first = std::min(source - 1, std::uint32_t(start));
    // An end on a whole number belongs to the pixel before it, hence ceil minus 1. The limits keep
    // rounding from stepping past the source or before first.
    span.last = std::max(span.first, std::min(source - 1, std::uint32_t(std::ceil(end)) - 1));
    // The span lies within one source pixel, as happens when enlarging. Its whole length goes to
    // first_share and last_share stays 0, so the pixel is not counted twice.
    if (span.first == span.last) {
        span.first_share = end - start;
        span.inner_begin = span.inner_end = span.first;
        return span;
    }
    span.first_share = (span.first + 1) - start;
    span.last_share = end - span.last;
    span.inner_begin = span.first + 1;
    span.inner_end = span.last;
    return span;
}

// The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
bool bit_at(const std::uint8_t* row, std::uint32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Black pixels of one source row within an output pixel's span, the ends weighted by share.
double black_in(const std::uint8_t* row, const Span& span, bool black_is_one,
                bool readable_beyond) {
    auto black = [&](std::uint32_t x) { return bit_at(row, x) == black_is_one ? 1.0 : 0.0; };
    const std::uint32_t ones = ones_in(row, span.inner_begin, span.inner_end, readable_beyond);
    // When black is the 0 bit, the black inner pixels are those left after taking off the set
    // ones.
    double sum = black_is_one ? ones : (span.inner_end - span.inner_begin) - ones;
    if (span.first_share > 0) {
        sum += span.first_share * black(span.first);
    }
    if (span.last_share > 0) {
        sum += span.last_share * black(span.last);
    }
    return sum;
}

// Fills output rows [first, last) of the coverage. Each row sums weighted black area over its
// source rows, then divides by the area the pixel spans. The stop token is looked at once per
// output row, and rows not reached keep their earlier values.
void reduce_rows(std::span<const std::uint8_t> file, const BilevelLayout& layout,
                 const std::vector<Span>& columns, std::uint32_t height, std::uint32_t first,
                 std::uint32_t last, CoverageImage& image, const std::stop_token& stop) {
    std::vector<double> sums(image.width);
    for (std::uint32_t y = first; y < last && !stop.stop_requested(); ++y) {
        const Span rows = span_of(y, layout.height, height);
        std::fill(sums.begin(), sums.end(), 0.0);
        auto add_row = [&](std::uint32_t source_row, double weight) {
            const std::uint8_t* row = layout.row(file, source_row);
            // Rows close to the end of the file have fewer than 8 spare bytes behind them, so they
            // take the bytewise count instead of the wide load.
            const bool readable_beyond =
                std::size_t(row - file.data()) + (layout.width + 7) / 8 + 8 <= file.size();
            for (std::uint32_t x = 0; x < image.width; ++x) {
                sums[x] += weight * black_in(row, columns[x], layout.black_is_one, readable_beyond);
            }
        };
        if (rows.first_share > 0) {
            add_row(rows.first, rows.first_share);
        }
        for (std::uint32_t source_row = rows.inner_begin; source_row < rows.inner_end;
             ++source_row) {
            add_row(source_row, 1.0);
        }
        if (rows.last_share > 0) {
            add_row(rows.last, rows.last_share);
        }
        std::uint8_t* out = image.coverage.data() + std::size_t{y} * image.width;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // A pixel spanning 2.5 by 2.5 source pixels has area 6.25; 2.5 of black gives 0.4,
            // stored as 102. The clamp absorbs rounding just outside 0 to 1.
            const double share = sums[x] / (columns[x].length * rows.length);
            out[x] = std::uint8_t(std::lround(std::clamp(share, 0.0, 1.0) * 255));
        }
    }
}

// A colour raster: a 24-bit BMP without compression, as the colour conversion shows its image.
struct ColourLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bottom_up = true;
    std::uint64_t data_offset = 0;
    std::uint32_t stride = 0;

    const std::uint8_t* row(std::span<const std::uint8_t> file, std::uint32_t y) const {
        const std::uint32_t stored = bottom_up ? height - 1 - y : y;
        return file.data() + data_offset + std::uint64_t{stored} * stride;
    }
};

// Must come before colour_layout, which reads header fields without testing the size itself. A
// file too short for the headers gives false and is left to bilevel_layout, which refuses it.
bool is_colour_raster(std::span<const std::uint8_t> file) {
    return file.size() >= 14 + 40 && file[0] == 'B' && file[1] == 'M' && u16_at(file, 28) == 24;
}

Result<ColourLayout> colour_layout(std::span<const std::uint8_t> file) {
    const auto width = static_cast<std::int32_t>(u32_at(file, 18));
    const auto height = static_cast<std::int32_t>(u32_at(file, 22));
    const std::uint32_t info_size = u32_at(file, 14);
    if (info_size < 40 || info_size > 124 || width <= 0 || height == 0 || height == INT32_MIN ||
        u16_at(file, 26) != 1 || u32_at(file, 30) != 0) {
        return failure("The raster is not a 24-bit BMP");
    }
    ColourLayout layout;
    layout.width = std::uint32_t(width);
    layout.height = std::uint32_t(height < 0 ? -height : height);
    layout.bottom_up = height > 0;
    layout.data_offset = u32_at(file, 10);
    layout.stride = (layout.width * 3 + 3) / 4 * 4;
    // A 24-bit file needs no palette, so pixel data may begin right after the headers.
    if (layout.data_offset < 14 + info_size ||
        layout.data_offset + std::uint64_t{layout.stride} * layout.height > file.size()) {
        return failure("The raster is truncated");
    }
    return layout;
}

// The colour counterpart of reduce_rows, with the same span weights but three running sums per
// output pixel. It writes only image.colour and leaves the coverage as the caller set it.
void reduce_colour_rows(std::span<const std::uint8_t> file, const ColourLayout& layout,
                        const std::vector<Span>& columns, std::uint32_t height, std::uint32_t first,
                        std::uint32_t last, CoverageImage& image, const std::stop_token& stop) {
    std::vector<double> sums(std::size_t{image.width} * 3);
    for (std::uint32_t y = first; y < last && !stop.stop_requested(); ++y) {
        const Span rows = span_of(y, layout.height, height);
        std::fill(sums.begin(), sums.end(), 0.0);
        auto add_row = [&](std::uint32_t source_row, double weight) {
            const std::uint8_t* row = layout.row(file, source_row);
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const Span& span = columns[x];
                auto add = [&](std::uint32_t column, double share) {
                    const std::uint8_t* bgr = row + std::size_t{column} * 3;
                    for (int channel = 0; channel < 3; ++channel) {
                        // The file stores blue, green, red; reading index 2 - channel makes the
                        // output red, green, blue.
                        sums[std::size_t{x} * 3 + channel] += weight * share * bgr[2 - channel];
                    }
                };
                if (span.first_share > 0) {
                    add(span.first, span.first_share);
                }
                for (std::uint32_t column = span.inner_begin; column < span.inner_end; ++column) {
                    add(column, 1.0);
                }
                if (span.last_share > 0) {
                    add(span.last, span.last_share);
                }
            }
        };
        if (rows.first_share > 0) {
            add_row(rows.first, rows.first_share);
        }
        for (std::uint32_t source_row = rows.inner_begin; source_row < rows.inner_end;
             ++source_row) {
            add_row(source_row, 1.0);
        }
        if (rows.last_share > 0) {
            add_row(rows.last, rows.last_share);
        }
        std::uint8_t* out = image.colour.data() + std::size_t{y} * image.width * 3;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                // The sums already hold levels of 0 to 255, so the area-weighted mean is stored
                // without the scaling that coverage needs.
                const double level =
                    sums[std::size_t{x} * 3 + channel] / (columns[x].length * rows.length);
                out[x * 3 + channel] = std::uint8_t(std::lround(std::clamp(level, 0.0, 255.0)));
            }
        }
    }
}

// Splits the output rows among threads and runs reduce on each band. Height must be at least 1, or
// the clamp for the band count would have an upper bound below its lower one.
template <class Layout, class Reduce>
Result<CoverageImage> reduce_in_bands(std::span<const std::uint8_t> bmp_file, const Layout& layout,
                                      std::uint32_t width, std::uint32_t height,
                                      std::stop_token stop, CoverageImage image,
                                      const Reduce& reduce) {
    std::vector<Span> columns(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        columns[x] = span_of(x, layout.width, width);
    }
    const std::uint32_t bands = std::clamp<std::uint32_t>(usable_cores(), 1, std::min(16u, height));
    {
        std::vector<std::jthread> workers;
        for (std::uint32_t band = 1; band < bands; ++band) {
            workers.emplace_back([&, band] {
                // Neighbouring bands share the same rounded boundary, so no row is missed or done
                // twice: 10 rows in 4 bands give [0, 2), [2, 5), [5, 7) and [7, 10). The 64-bit
                // product keeps height times band from wrapping.
                reduce(bmp_file, layout, columns, height,
                       std::uint32_t(std::uint64_t{height} * band / bands),
                       std::uint32_t(std::uint64_t{height} * (band + 1) / bands), image, stop);
            });
        }
        // The calling thread does band 0 itself. Leaving this block joins the workers, which must
        // happen before the image is returned, since they hold references to it and to the
        // columns.
        reduce(bmp_file, layout, columns, height, 0, height / bands, image, stop);
    }
    // A stopped reduce simply returns early, so the token is tested again here to keep an
    // incomplete image from being returned as a success.
    if (stop.stop_requested()) {
        return failure(std::string(render_cancelled));
    }
    return image;
}

}  // namespace

// Runs the same header checks as the reduction, so a file whose pixel data is cut short gives a
// failure, not a size. Accepts 24-bit files as well as 1-bit ones.
Result<std::pair<std::uint32_t, std::uint32_t>> bilevel_raster_size(
    std::span<const std::uint8_t> bmp_file) {
    if (is_colour_raster(bmp_file)) {
        const ColourLayout layout = LUMIPLOT_TRY(colour_layout(bmp_file));
        return std::pair{layout.width, layout.height};
    }
    const BilevelLayout layout = LUMIPLOT_TRY(bilevel_layout(bmp_file));
    return std::pair{layout.width, layout.height};
}

Result<CoverageImage> reduce_bilevel_raster(std::span<const std::uint8_t> bmp_file,
                                            std::uint32_t width, std::uint32_t height,
                                            std::stop_token stop) {
    // Tested before anything is allocated; it also ensures the nonzero sizes that the span and
    // band arithmetic divides by.
    if (width == 0 || height == 0 || std::uint64_t{width} * height > most_pixels) {
        return failure("The raster cannot be shown at " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    }
    if (is_colour_raster(bmp_file)) {
        const ColourLayout layout = LUMIPLOT_TRY(colour_layout(bmp_file));
        // Coverage starts at 255 everywhere because each pixel of a colour raster counts as fully
        // covered; only the three-byte colour values are computed.
        CoverageImage image{
            width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 255),
            FillColour{}, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
        return reduce_in_bands(bmp_file, layout, width, height, std::move(stop), std::move(image),
                               reduce_colour_rows);
    }
    const BilevelLayout layout = LUMIPLOT_TRY(bilevel_layout(bmp_file));
    // Coverage starts at 0 for reduce_rows to fill, and the colour vector stays empty.
    CoverageImage image{
        width, height, std::vector<std::uint8_t>(std::size_t{width} * height), FillColour{}, {}};
    return reduce_in_bands(bmp_file, layout, width, height, std::move(stop), std::move(image),
                           reduce_rows);
}

}  // namespace lumiplot
