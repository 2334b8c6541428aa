#pragma once

#include <cstdint>
#include <span>

#include "engine/image/orientation.hpp"

namespace lumiplot {

// The orientation that EXIF data records for the picture (in its first directory; the second
// is the thumbnail's). exif: the TIFF structure that EXIF consists of, alone as PNG and WebP
// hold it, or behind "Exif\0\0" as JPEG holds it. Damaged data, or data without the tag, give
// upright: a picture is never refused for its metadata.
Orientation exif_orientation(std::span<const std::uint8_t> exif);

// Whether data begins with the "Exif\0\0" header that marks EXIF among JPEG's APP1 segments.
bool begins_with_exif_header(std::span<const std::uint8_t> data);

}  // namespace lumiplot
