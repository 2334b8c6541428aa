#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_gif(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("gif images are not supported yet");
}

}  // namespace lumiplot
