#pragma once

#include <string>

#include "engine/common/result.hpp"
#include "engine/decode/decoder.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

// Opens the file at path and decodes it with the format its extension names; the contents
// are never sniffed. The failure text is the cause alone, without a prefix.
Result<Image> read_image(const std::string& path, const DecodeLimits& limits = {});

// The extension of the path's final component, as the format table sees it: empty when the
// component has no "." after its first character or ends in ".".
std::string image_extension(const std::string& path);

}  // namespace lumiplot
