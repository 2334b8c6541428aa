#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_exr(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("exr images are not supported yet");
}

}  // namespace lumiplot
