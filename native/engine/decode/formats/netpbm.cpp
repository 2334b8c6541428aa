#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_netpbm(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("netpbm images are not supported yet");
}

}  // namespace lumiplot
