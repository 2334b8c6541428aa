#pragma once

// A picture as a file stores it and as viewers show it: files from cameras and phones keep the
// sensor's rows and record how to turn them upright.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// How the stored pixels lie in the upright picture, numbered as EXIF and TIFF number it: where
// the first stored row and the first stored column show.
enum class Orientation : std::uint8_t {
    upright = 1,               // row on top, column on the left
    mirrored = 2,              // top, right
    upside_down = 3,           // bottom, right
    upside_down_mirrored = 4,  // bottom, left
    transposed = 5,            // left, top
    turned_right = 6,          // right, top: shown turned a quarter clockwise
    transversed = 7,           // right, bottom
    turned_left = 8,           // left, bottom: shown turned a quarter anticlockwise
};

// The orientation that an EXIF or TIFF value names; a value outside 1 to 8 means nothing to
// viewers, which show the pixels as stored.
Orientation orientation_from_tag(std::uint32_t value);

// Whether the upright picture is as wide as the stored one is high.
bool swaps_sides(Orientation orientation);

// Where each pixel of a picture stored width x height in some orientation lies in the upright
// picture, as an index of pixels from its top left.
class UprightPlacement {
  public:
    UprightPlacement(std::uint32_t stored_width, std::uint32_t stored_height,
                     Orientation orientation);

    bool swaps_sides() const { return swaps_sides_; }

    std::uint64_t index(std::uint32_t stored_x, std::uint32_t stored_y) const {
        return static_cast<std::uint64_t>(origin_ + stored_x * column_step_ + stored_y * row_step_);
    }

  private:
    bool swaps_sides_ = false;
    std::int64_t origin_ = 0;
    std::int64_t column_step_ = 0;
    std::int64_t row_step_ = 0;
};

// Puts pixels that arrive in the stored order where they show upright, for decoders that copy
// what their library gives them anyway: the turn costs no second picture.
class UprightWriter {
  public:
    // image: allocated at the upright size.
    UprightWriter(Image& image, Orientation orientation);

    std::uint32_t stored_width() const { return stored_width_; }
    std::uint32_t stored_height() const { return stored_height_; }

    template <class Sample>
    Sample* pixel(std::uint32_t stored_x, std::uint32_t stored_y) {
        return image_.samples<Sample>().data() +
               placement_.index(stored_x, stored_y) * image_.channels();
    }

    // rows: whole stored rows from first_row on, one after another in the image's layout.
    void put_rows(std::uint32_t first_row, std::span<const std::uint8_t> rows);

  private:
    Image& image_;
    std::uint32_t stored_width_;
    std::uint32_t stored_height_;
    UprightPlacement placement_;
};

// The upright size of a picture stored width x height.
struct PictureSize {
    std::uint32_t width;
    std::uint32_t height;
};
PictureSize upright_size(std::uint32_t stored_width, std::uint32_t stored_height,
                         Orientation orientation);

// Turns a picture decoded in the stored order upright within its own samples, for decoders
// whose library writes the picture straight into them. A quarter turn needs one bit per pixel
// besides; the others, nothing.
Status turn_upright(Image& image, Orientation orientation);

}  // namespace lumiplot
