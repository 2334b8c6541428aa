/*
 * Turns pictures upright in two ways, both of which reduce an orientation to a Turn: an optional
 * transpose, then optional reversals of columns and rows. UprightPlacement folds a Turn into an
 * origin and two steps, with which UprightWriter scatters stored rows into a separate upright
 * image as they arrive. turn_upright instead permutes an image within its own buffer, and has to
 * transpose before it reverses, because the reversals are meant in upright coordinates. Copies of
 * single pixels go through with_pixel_bytes, which makes the run-time pixel size a template
 * argument.
 */
#include "engine/image/orientation.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace lumiplot {

namespace {

// Each orientation is a choice of three: whether stored rows show as columns, and whether the
// upright picture's columns and rows then run backwards.
struct Turn {
    bool transpose;
    bool reverse_columns;
    bool reverse_rows;
};

// Values 5 to 8 repeat the reversals of 1 to 4 after a transpose. For turned_right, 6, the
// remainder (6 - 1) % 4 is 1, so the picture is transposed and its columns reversed; for
// turned_left, 8, it is 3, so the rows are reversed instead.
Turn turn_of(Orientation orientation) {
    const int value = static_cast<int>(orientation);
    const int within_four = (value - 1) % 4;
    return {value >= 5, within_four == 1 || within_four == 2, within_four >= 2};
}

// Calls action with the pixel size as a constant, so that a pixel is moved in one load and store.
template <class Action>
void with_pixel_bytes(std::size_t bytes, Action&& action) {
    switch (bytes) {
        case 1:
            return action(std::integral_constant<std::size_t, 1>{});
        case 2:
            return action(std::integral_constant<std::size_t, 2>{});
        case 3:
            return action(std::integral_constant<std::size_t, 3>{});
        case 4:
            return action(std::integral_constant<std::size_t, 4>{});
        case 6:
            return action(std::integral_constant<std::size_t, 6>{});
        case 8:
            return action(std::integral_constant<std::size_t, 8>{});
        case 12:
            return action(std::integral_constant<std::size_t, 12>{});
        // A size without a case of its own is moved as 16 bytes, so a new pixel size needs its
        // case here.
        default:
            return action(std::integral_constant<std::size_t, 16>{});
    }
}

template <std::size_t PixelBytes>
void copy_rows(std::uint8_t* upright, const UprightPlacement& placement, std::uint32_t first_row,
               std::uint32_t width, std::uint32_t rows, const std::uint8_t* stored) {
    // The placement wants the row's number in the whole stored picture, while the source holds
    // just the rows of this call, counted from 0. Widening row first keeps the product from
    // wrapping at 32 bits.
    const auto put = [&](std::uint32_t x, std::uint32_t row) {
        std::memcpy(upright + placement.index(x, first_row + row) * PixelBytes,
                    stored + (std::size_t{row} * width + x) * PixelBytes, PixelBytes);
    };
    // Stored rows that show as columns are written a column at a time, so that consecutive
    // writes land side by side.
    if (placement.swaps_sides()) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::uint32_t row = 0; row < rows; ++row) {
                put(x, row);
            }
        }
        return;
    }
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t x = 0; x < width; ++x) {
            put(x, row);
        }
    }
}

template <std::size_t PixelBytes>
using Pixel = std::array<std::uint8_t, PixelBytes>;

template <std::size_t PixelBytes>
void mirror_rows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::size_t{y} * width * PixelBytes;
        // The ends walk towards each other and stop at the middle, so the centre pixel of an odd
        // width stays. The width must be at least 1, since width - 1 is unsigned.
        for (std::uint32_t left = 0, right = width - 1; left < right; ++left, --right) {
            Pixel<PixelBytes> kept;
            std::memcpy(kept.data(), row + left * PixelBytes, PixelBytes);
            std::memcpy(row + left * PixelBytes, row + right * PixelBytes, PixelBytes);
            std::memcpy(row + right * PixelBytes, kept.data(), PixelBytes);
        }
    }
}

// Whole rows are swapped, so the pixel size does not matter and no spare row is needed. The height
// must be at least 1, for the same reason as the width in mirror_rows.
void exchange_rows_top_to_bottom(std::uint8_t* pixels, std::size_t row_bytes,
                                 std::uint32_t height) {
    for (std::uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(pixels + top * row_bytes, pixels + (top + 1) * row_bytes,
                         pixels + bottom * row_bytes);
    }
}

// Transposes a picture stored width x height within its own samples. The pixel at index i
// belongs at i x height modulo (count - 1): each moves there, pushing out the one in its way,
// until the chain comes back to where it began; a bit per pixel marks those already moved.
// The chain's next places are known ahead, so they are fetched from memory ahead too.
template <std::size_t PixelBytes>
void transpose(std::uint8_t* pixels, std::uint64_t width, std::uint64_t height,
               std::uint64_t* moved) {
    // Stored 3 x 2, last is 5 and index 1 goes to 1 x 2 % 5 = 2, the start of the second row of
    // the 2 x 3 result. The whole chain is 1, 2, 4, 3 and back to 1.
    const std::uint64_t last = width * height - 1;  // first and last pixels stay
    constexpr int lookahead = 16;
    // A chain is entered at its lowest index; its other members are marked by the time the scan
    // reaches them.
    for (std::uint64_t start = 1; start < last; ++start) {
        if ((moved[start / 64] >> (start % 64) & 1) != 0) {
            continue;
        }
        // A ring of places worked out but not yet filled: known of them, the next one at first.
        std::array<std::uint64_t, lookahead> ahead;
        int first = 0;
        int known = 0;
        std::uint64_t furthest = start;
        bool closed = false;
        // Tops the ring up from the furthest place worked out so far. The start is itself queued
        // as the chain's last place, so that the pixel carried at the end has somewhere to go.
        const auto look_ahead = [&] {
            for (; !closed && known < lookahead; ++known) {
                // With last below 2^32 both factors fit in 32 bits and their product in 64; larger
                // pictures need the 128-bit product to keep the remainder right.
                furthest = last < std::uint64_t{1} << 32
                               ? furthest * height % last
                               : static_cast<std::uint64_t>(
                                     static_cast<unsigned __int128>(furthest) * height % last);
                ahead[(first + known) % lookahead] = furthest;
                __builtin_prefetch(pixels + furthest * PixelBytes, 1);
                closed = furthest == start;
            }
        };
        Pixel<PixelBytes> carried;
        std::memcpy(carried.data(), pixels + start * PixelBytes, PixelBytes);
        for (look_ahead(); known > 0; look_ahead()) {
            const std::uint64_t at = ahead[first];
            first = (first + 1) % lookahead;
            --known;
            Pixel<PixelBytes> pushed;
            // The pixel in the way is read before it is overwritten, then becomes the one to carry
            // to the next place.
            std::memcpy(pushed.data(), pixels + at * PixelBytes, PixelBytes);
            std::memcpy(pixels + at * PixelBytes, carried.data(), PixelBytes);
            carried = pushed;
            moved[at / 64] |= std::uint64_t{1} << (at % 64);
        }
    }
}

}  // namespace

Orientation orientation_from_tag(std::uint32_t value) {
    // The check keeps the cast within 1 to 8, the range turn_of is written for.
    return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::upright;
}

bool swaps_sides(Orientation orientation) {
    return turn_of(orientation).transpose;
}

PictureSize upright_size(std::uint32_t stored_width, std::uint32_t stored_height,
                         Orientation orientation) {
    return swaps_sides(orientation) ? PictureSize{stored_height, stored_width}
                                    : PictureSize{stored_width, stored_height};
}

// For a picture stored 3 x 2 and turned right, the upright size is 2 x 3, the origin 1, the column
// step 2 and the row step -1. Stored pixel (0, 0) lands at 1, the top right, and (2, 1) at 1 + 4 -
// 1 = 4, the bottom left.
UprightPlacement::UprightPlacement(std::uint32_t stored_width, std::uint32_t stored_height,
                                   Orientation orientation)
    : swaps_sides_(lumiplot::swaps_sides(orientation)) {
    const Turn turn = turn_of(orientation);
    const PictureSize upright = upright_size(stored_width, stored_height, orientation);
    // Signed, because a reversed direction gives a negative step.
    const std::int64_t width = upright.width;
    const std::int64_t last_column = width - 1;
    const std::int64_t last_row_start = (std::int64_t{upright.height} - 1) * width;
    // Stored x runs along an upright row, or down an upright column when transposed; stored y
    // the other way.
    const std::int64_t along_row = turn.reverse_columns ? -1 : 1;
    const std::int64_t down_column = turn.reverse_rows ? -width : width;
    origin_ = (turn.reverse_columns ? last_column : 0) + (turn.reverse_rows ? last_row_start : 0);
    column_step_ = turn.transpose ? down_column : along_row;
    row_step_ = turn.transpose ? along_row : down_column;
}

// The image already has the upright size, so a swap gives back the stored one. The placement is
// built from the two stored sides and so has to stay declared after them.
UprightWriter::UprightWriter(Image& image, Orientation orientation)
    : image_(image),
      stored_width_(swaps_sides(orientation) ? image.height() : image.width()),
      stored_height_(swaps_sides(orientation) ? image.width() : image.height()),
      placement_(stored_width_, stored_height_, orientation) {}

void UprightWriter::put_rows(std::uint32_t first_row, std::span<const std::uint8_t> rows) {
    const std::size_t pixel_bytes = bytes_per_pixel(image_.layout());
    const std::size_t row_bytes = std::size_t{stored_width_} * pixel_bytes;
    // The division leaves out an incomplete last row. The caller keeps first_row + count within
    // the stored height.
    const auto count = static_cast<std::uint32_t>(rows.size() / row_bytes);
    with_pixel_bytes(pixel_bytes, [&](auto bytes) {
        copy_rows<decltype(bytes)::value>(image_.bytes().data(), placement_, first_row,
                                          stored_width_, count, rows.data());
    });
}

// The only failure comes from allocating the marks, before a pixel has moved, so the image is then
// still as stored.
Status turn_upright(Image& image, Orientation orientation) {
    const Turn turn = turn_of(orientation);
    const std::size_t pixel_bytes = bytes_per_pixel(image.layout());
    std::uint8_t* pixels = image.bytes().data();
    if (turn.transpose) {
        const std::uint64_t count = std::uint64_t{image.width()} * image.height();
        // One bit per pixel, rounded up to whole words: 65 pixels take 2. The closing parentheses
        // zero them, which transpose relies on.
        const std::unique_ptr<std::uint64_t[]> moved(new (std::nothrow)
                                                         std::uint64_t[(count + 63) / 64]());
        if (!moved) {
            return failure("out of memory: the picture could not be turned upright");
        }
        with_pixel_bytes(pixel_bytes, [&](auto bytes) {
            transpose<decltype(bytes)::value>(pixels, image.width(), image.height(), moved.get());
        });
        // From here on width and height are the upright ones, as the reversals below need. The
        // pointer taken above stays in use, so the exchange must leave the samples where they are.
        image.exchange_sides();
    }
    if (turn.reverse_columns) {
        with_pixel_bytes(pixel_bytes, [&](auto bytes) {
            mirror_rows<decltype(bytes)::value>(pixels, image.width(), image.height());
        });
    }
    if (turn.reverse_rows) {
        exchange_rows_top_to_bottom(pixels, image.width() * pixel_bytes, image.height());
    }
    return {};
}

}  // namespace lumiplot
