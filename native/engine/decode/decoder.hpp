#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/common/result.hpp"
#include "engine/image/image.hpp"

namespace lumiplot {

struct DecodeLimits {
    // Bound on width x height x bytes per pixel of the decoded image.
    std::uint64_t max_pixel_bytes = std::uint64_t{512} * 1024 * 1024;
};

// Every format decodes a whole file held in memory into one image, or says why it cannot.
// A decoder checks the header against the limits before it allocates any pixels.
using DecodeFunction = Result<Image> (*)(std::span<const std::uint8_t> file,
                                         const DecodeLimits& limits);

struct ImageFormat {
    std::string_view name;
    DecodeFunction decode;
};

// The format for an extension already folded to lower case, or nullptr.
const ImageFormat* format_for_extension(std::string_view lower_case_extension);

// Every extension the table reads, lower case, in the table's order: for front ends that offer
// the formats, so that none keeps a copy of the list.
std::span<const std::string_view> readable_extensions();

// "Memory limit exceeded" when the decoded pixels would not fit the limits.
Status check_pixel_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                          const DecodeLimits& limits);

// Allocates the decoded image once its size has passed the limits.
Result<Image> allocate_decoded(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                               const DecodeLimits& limits);

}  // namespace lumiplot
