#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_webp(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("webp images are not supported yet");
}

}  // namespace lumiplot
