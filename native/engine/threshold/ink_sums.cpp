/*
 * Turns the image's run-time sample type into the matching typed call of ink_sum_row, so that
 * callers such as LocalBackground::estimate read 8-bit, 16-bit and float rows through one
 * function.
 */
#include "engine/threshold/ink_sums.hpp"

#include "engine/bmp/bmp_format.hpp"

namespace lumiplot {

void image_ink_sums(const Image& image, std::uint32_t y, bool invert, std::uint16_t* out) {
    switch (sample_type(image.layout())) {
        case SampleType::u8:
            ink_sum_row(image.row<std::uint8_t>(y), image.layout(), invert, out);
            break;
        case SampleType::u16:
            ink_sum_row(image.row<std::uint16_t>(y), image.layout(), invert, out);
            break;
        case SampleType::f32:
            ink_sum_row(image.row<float>(y), image.layout(), invert, out);
            break;
    }
}

}  // namespace lumiplot
