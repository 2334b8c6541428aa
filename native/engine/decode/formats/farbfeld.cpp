#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_farbfeld(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("farbfeld images are not supported yet");
}

}  // namespace lumiplot
