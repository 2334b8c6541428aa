#pragma once

#include "engine/common/result.hpp"
#include "engine/decode/decoder.hpp"
#include "engine/image/image.hpp"

namespace lumiplot::fuzz {

// Small enough that every pixel buffer is a heap block, whose bounds the address sanitizer
// watches (larger ones are mapped pages), and that a header claiming a large image costs little
// time; still far above every seed.
inline constexpr DecodeLimits limits{std::uint64_t{256} * 1024};
static_assert(limits.max_pixel_bytes < mapped_buffer_threshold);

// A failure must say why; a decoded image is not empty and holds as many bytes as its size and
// layout say. Anything else stops the run.
void check_decoded(const Result<Image>& image);

}  // namespace lumiplot::fuzz
