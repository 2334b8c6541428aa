/*
 * Aborts the fuzzing run when a decoder's result breaks its contract, and returns quietly
 * otherwise.
 */
#include "fuzz_support.hpp"

#include <cstdlib>

namespace lumiplot::fuzz {

void check_decoded(const Result<Image>& image) {
    if (!image) {
        if (image.error().empty()) {
            std::abort();
        }
        return;
    }
    std::uint64_t size = 0;
    // pixel_data_size fills in size, so its call must stay ahead of the comparison.
    if (image->width() == 0 || image->height() == 0 ||
        !pixel_data_size(image->width(), image->height(), image->layout(), size) ||
        const_cast<Image&>(*image).bytes().size() != size) {
        std::abort();
    }
}

}  // namespace lumiplot::fuzz
