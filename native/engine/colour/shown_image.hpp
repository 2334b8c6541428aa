#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// What a colour conversion shows while it traces: the image itself on white as a 24-bit BMP,
// reduced by a whole factor to at most about 4 megapixels (a view shows no more), rows bottom-up.
Status write_shown_image(const Image& image, const std::string& path);

}  // namespace lumiplot
