#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_qoi(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("qoi images are not supported yet");
}

}  // namespace lumiplot
