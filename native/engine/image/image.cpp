/*
 * Creates zeroed pixel storage for a given size and layout, turning allocation failures into
 * messages. The byte size is computed first in wider arithmetic, and only a size that fits memory
 * addressing leads to an allocation. The layout's sample type then selects which vector the image
 * holds.
 */
#include "engine/image/image.hpp"

#include <new>
#include <stdexcept>

namespace lumiplot {

namespace {

template <class Sample>
Result<SampleVector<Sample>> zeroed_samples(std::size_t count) {
    try {
        return SampleVector<Sample>(count);
    } catch (const std::bad_alloc&) {
        return failure("out of memory: " + std::to_string(count * sizeof(Sample)) +
                       " bytes could not be allocated");
    } catch (const std::length_error&) {
        return failure("out of memory: the image is too large to hold");
    }
}

}  // namespace

bool pixel_data_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     std::uint64_t& size) {
    // Two 32-bit sides and up to 16 bytes per pixel can need 68 bits, so 64-bit arithmetic could
    // wrap to a small, plausible size.
    const unsigned __int128 exact =
        static_cast<unsigned __int128>(width) * height * bytes_per_pixel(layout);
    if (exact > UINT64_MAX) {
        return false;
    }
    size = static_cast<std::uint64_t>(exact);
    return true;
}

Result<Image> Image::allocate(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    std::uint64_t bytes = 0;
    if (!pixel_data_size(width, height, layout, bytes) || bytes > SIZE_MAX) {
        return failure("out of memory: the image is too large to hold");
    }
    // Cannot overflow: the count never exceeds the byte size checked above.
    const std::size_t count = std::size_t{width} * height * channel_count(layout);
    Image image;
    image.width_ = width;
    image.height_ = height;
    image.layout_ = layout;
    switch (sample_type(layout)) {
        case SampleType::u8:
            image.samples_ = LUMIPLOT_TRY(zeroed_samples<std::uint8_t>(count));
            break;
        case SampleType::u16:
            image.samples_ = LUMIPLOT_TRY(zeroed_samples<std::uint16_t>(count));
            break;
        case SampleType::f32:
            image.samples_ = LUMIPLOT_TRY(zeroed_samples<float>(count));
            break;
    }
    return image;
}

}  // namespace lumiplot
