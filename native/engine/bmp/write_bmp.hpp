#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// Writes the image as a BMP (see bmp_format.hpp). The failure text is the cause alone.
Status write_bmp(const Image& image, const std::string& path);

}  // namespace lumiplot
