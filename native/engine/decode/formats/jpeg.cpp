#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

Result<Image> decode_jpeg(std::span<const std::uint8_t>, const DecodeLimits&) {
    return failure("jpeg images are not supported yet");
}

}  // namespace lumiplot
