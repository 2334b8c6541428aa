#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/page_buffer.hpp"
#include "engine/common/result.hpp"

namespace lumiplot {

enum class SampleType : std::uint8_t { u8, u16, f32 };

// Channels are interleaved in the order the name gives; alpha is straight, never premultiplied.
enum class PixelLayout : std::uint8_t {
    grey8,
    grey_alpha8,
    rgb8,
    rgba8,
    grey16,
    grey_alpha16,
    rgb16,
    rgba16,
    rgb_f32,
    rgba_f32,
};

constexpr int channel_count(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::grey8:
        case PixelLayout::grey16:
            return 1;
        case PixelLayout::grey_alpha8:
        case PixelLayout::grey_alpha16:
            return 2;
        case PixelLayout::rgb8:
        case PixelLayout::rgb16:
        case PixelLayout::rgb_f32:
            return 3;
        case PixelLayout::rgba8:
        case PixelLayout::rgba16:
        case PixelLayout::rgba_f32:
            return 4;
    }
    return 0;
}

constexpr SampleType sample_type(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::grey8:
        case PixelLayout::grey_alpha8:
        case PixelLayout::rgb8:
        case PixelLayout::rgba8:
            return SampleType::u8;
        case PixelLayout::grey16:
        case PixelLayout::grey_alpha16:
        case PixelLayout::rgb16:
        case PixelLayout::rgba16:
            return SampleType::u16;
        case PixelLayout::rgb_f32:
        case PixelLayout::rgba_f32:
            return SampleType::f32;
    }
    return SampleType::u8;
}

constexpr bool has_alpha(PixelLayout layout) {
    const int channels = channel_count(layout);
    return channels == 2 || channels == 4;
}

constexpr std::size_t bytes_per_sample(SampleType type) {
    return type == SampleType::u8 ? 1 : type == SampleType::u16 ? 2 : 4;
}

constexpr std::size_t bytes_per_pixel(PixelLayout layout) {
    return channel_count(layout) * bytes_per_sample(sample_type(layout));
}

// The 8-bit layout with the same channels.
constexpr PixelLayout eight_bit_layout(PixelLayout layout) {
    switch (channel_count(layout)) {
        case 1:
            return PixelLayout::grey8;
        case 2:
            return PixelLayout::grey_alpha8;
        case 3:
            return PixelLayout::rgb8;
        default:
            return PixelLayout::rgba8;
    }
}

template <class Sample>
constexpr SampleType sample_type_of();
template <>
constexpr SampleType sample_type_of<std::uint8_t>() {
    return SampleType::u8;
}
template <>
constexpr SampleType sample_type_of<std::uint16_t>() {
    return SampleType::u16;
}
template <>
constexpr SampleType sample_type_of<float>() {
    return SampleType::f32;
}

// Pixel storage: an image of megabytes is filled once by its decoder, and its first touch
// should not cost a page fault per 4 KiB.
template <class Sample>
using SampleVector = std::vector<Sample, PageAllocator<Sample>>;

// A decoded or enlarged raster: rows top to bottom, pixels left to right, channels interleaved.
class Image {
  public:
    Image() = default;

    // Zero-filled image; running out of memory is a message, not an exception.
    static Result<Image> allocate(std::uint32_t width, std::uint32_t height, PixelLayout layout);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    PixelLayout layout() const { return layout_; }
    int channels() const { return channel_count(layout_); }
    std::size_t samples_per_row() const { return std::size_t{width_} * channels(); }

    template <class Sample>
    std::span<Sample> samples() {
        return std::get<SampleVector<Sample>>(samples_);
    }
    template <class Sample>
    std::span<const Sample> samples() const {
        return std::get<SampleVector<Sample>>(samples_);
    }
    // The samples as raw bytes in host order, for decoders that fill them directly.
    std::span<std::uint8_t> bytes() {
        return std::visit(
            [](auto& samples) {
                return std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(samples.data()),
                                               samples.size() * sizeof(samples[0]));
            },
            samples_);
    }

    // The same samples as a picture whose width and height are exchanged: what a turn by a
    // quarter leaves once it has moved them.
    void exchange_sides() { std::swap(width_, height_); }

    template <class Sample>
    std::span<Sample> row(std::uint32_t y) {
        return samples<Sample>().subspan(y * samples_per_row(), samples_per_row());
    }
    template <class Sample>
    std::span<const Sample> row(std::uint32_t y) const {
        return samples<Sample>().subspan(y * samples_per_row(), samples_per_row());
    }

  private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    PixelLayout layout_ = PixelLayout::grey8;
    std::variant<SampleVector<std::uint8_t>, SampleVector<std::uint16_t>, SampleVector<float>>
        samples_;
};

// Size in bytes of the pixel data of such an image; false when it does not fit in 64 bits.
bool pixel_data_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     std::uint64_t& size);

}  // namespace lumiplot
