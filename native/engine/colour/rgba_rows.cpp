/*
 * Reduces one image row at a time to 8-bit RGBA: rgba8_row picks the sample type from the image's
 * layout, and convert walks the row, sending colour and alpha samples to separate helpers. Integer
 * samples take the same path for both, while float colour goes through srgb_level and float alpha
 * is scaled linearly.
 */
#include "engine/colour/rgba_rows.hpp"

#include <algorithm>

#include "engine/bmp/srgb_levels.hpp"

namespace lumiplot {

namespace {

std::uint8_t level_of(std::uint8_t sample) {
    return sample;
}
std::uint8_t level_of(std::uint16_t sample) {
    // 65535 / 255 is 257, so adding 128 before the division rounds to the nearest level: 32768
    // gives 32896 / 257 = 128.
    return static_cast<std::uint8_t>((sample + 128u) / 257u);
}
std::uint8_t colour_level_of(float sample) {
    return srgb_level(sample);
}
std::uint8_t alpha_level_of(float sample) {
    return static_cast<std::uint8_t>(std::clamp(sample, 0.0f, 1.0f) * 255.0f + 0.5f);
}
template <class Sample>
std::uint8_t colour_level_of(Sample sample) {
    return level_of(sample);
}
template <class Sample>
std::uint8_t alpha_level_of(Sample sample) {
    return level_of(sample);
}

template <class Sample>
void convert(const Image& image, std::uint32_t y, std::uint8_t* out) {
    const Sample* in = image.row<Sample>(y).data();
    const int channels = image.channels();
    const bool grey = channels < 3;
    // Alpha is the last sample of a pixel, so the second one beside grey; without it the pixel is
    // opaque.
    const bool alpha = channels == 2 || channels == 4;
    for (std::uint32_t x = 0; x < image.width(); ++x, in += channels, out += 4) {
        out[0] = colour_level_of(in[0]);
        out[1] = grey ? out[0] : colour_level_of(in[1]);
        out[2] = grey ? out[0] : colour_level_of(in[2]);
        out[3] = alpha ? alpha_level_of(in[channels - 1]) : 255;
    }
}

}  // namespace

void rgba8_row(const Image& image, std::uint32_t y, std::uint8_t* out) {
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            return convert<std::uint8_t>(image, y, out);
        case SampleType::u16:
            return convert<std::uint16_t>(image, y, out);
        case SampleType::f32:
            return convert<float>(image, y, out);
    }
}

}  // namespace lumiplot
