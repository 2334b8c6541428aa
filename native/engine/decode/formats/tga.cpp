#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_tga(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("tga images are not supported yet");
}

}  // namespace lumiplot
