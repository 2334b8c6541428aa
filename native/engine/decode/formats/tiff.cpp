#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_tiff(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("tiff images are not supported yet");
}

}  // namespace lumiplot
