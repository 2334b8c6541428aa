#pragma once

#include "engine/image/image.hpp"

namespace lumiplot {

// The threshold, on the tracer's scale from 0 to 1, that best parts the image's pixels into ink
// and paper by Otsu's method on the histogram of their ink sums (inverted first when asked).
// Where the fixed threshold parts them nearly as well, it is kept: a page that traced well
// before traces the same.
double automatic_threshold(const Image& image, bool invert);

}  // namespace lumiplot
