#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_ico(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("ico images are not supported yet");
}

}  // namespace lumiplot
