#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_hdr(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("hdr images are not supported yet");
}

}  // namespace lumiplot
