#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"

namespace lumiplot {

// A file compiled into the executable, stored Brotli-compressed.
struct EmbeddedAsset {
    std::string_view key;  // the path it is served under, such as "/index.html"
    std::string_view mime_type;
    std::span<const unsigned char> compressed;
    std::size_t size;  // bytes once decompressed
};

using AssetTable = std::span<const EmbeddedAsset>;

const EmbeddedAsset* find_asset(AssetTable table, std::string_view key);

// The asset's original bytes, decompressed anew on every call.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace lumiplot
