#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_dds(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("dds images are not supported yet");
}

}  // namespace lumiplot
