#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_bmp(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("bmp images are not supported yet");
}

}  // namespace lumiplot
