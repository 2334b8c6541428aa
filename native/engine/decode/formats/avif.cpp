#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_avif(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("avif images are not supported yet");
}

}  // namespace lumiplot
