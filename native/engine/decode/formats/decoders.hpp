/*
 * Gives the image decoders one common signature, so a table can hold them as function pointers of
 * a single type. Each takes the bytes of a whole file and the caller's limits, and returns either
 * an image or an error. The span only borrows the file, so its bytes must stay alive and unchanged
 * during the call. A decoder for a further format must keep these parameters and this result to
 * fit beside the others.
 */
#pragma once

// One decoder per format; only the extension table names them.

#include "engine/decode/decoder.hpp"

namespace lumiplot {

Result<Image> decode_png(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_jpeg(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_gif(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_webp(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_netpbm(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_tiff(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_tga(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_dds(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_bmp(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_ico(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_hdr(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_exr(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_farbfeld(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_avif(std::span<const std::uint8_t> file, const DecodeLimits& limits);
Result<Image> decode_qoi(std::span<const std::uint8_t> file, const DecodeLimits& limits);

}  // namespace lumiplot
