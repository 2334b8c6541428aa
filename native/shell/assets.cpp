/*
 * Finds embedded files by exact key in a linear scan and inflates one into a fresh string, using
 * the recorded size both as the buffer's length and as a check.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace lumiplot {

const EmbeddedAsset* find_asset(AssetTable table, std::string_view key) {
    for (const EmbeddedAsset& asset : table) {
        if (asset.key == key) {
            return &asset;
        }
    }
    return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string bytes(asset.size, '\0');
    std::size_t decoded_size = bytes.size();
    const auto status =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    // A stream that decodes without error but to fewer bytes than recorded is refused too, so no
    // zero padding is returned.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
        return failure("embedded asset " + std::string(asset.key) + " is corrupt");
    }
    return bytes;
}

}  // namespace lumiplot
