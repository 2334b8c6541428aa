/*
 * Enlarges an image in two plain passes over a buffer of floats that holds the whole intermediate
 * image. The sample type picks a template instance, which computes the weights of both axes,
 * filters down the columns into the buffer and then along the rows into the target. Values stay
 * unrounded floats between the passes and become samples again only at the very end. The order of
 * the additions is part of the result, since float sums depend on it.
 */
#include <vector>

#include "engine/resample/enlarge.hpp"
#include "engine/resample/lanczos_weights.hpp"
#include "engine/resample/sample_range.hpp"

namespace lumiplot {

namespace {

// Turns a failed allocation into an error result. The floats start at zero, which vertical_pass
// needs because it adds to them.
Result<std::vector<float>> float_buffer(std::size_t count) {
    try {
        return std::vector<float>(count);
    } catch (const std::bad_alloc&) {
        return failure("out of memory: " + std::to_string(count * sizeof(float)) +
                       " bytes could not be allocated");
    }
}

// Source height to 3 x height, every column alike; nothing clamped or rounded.
template <class Sample>
Result<std::vector<float>> vertical_pass(const Image& source, const AxisWeights& rows) {
    // Channels need no care here, since a sample only meets those straight above and below it. A
    // 10 x 4 image of three channels has 30 samples per row, and its buffer holds 30 * 12 = 360
    // floats.
    const std::size_t row_samples = source.samples_per_row();
    const std::size_t target_height = rows.first.size();
    std::vector<float> intermediate = LUMIPLOT_TRY(float_buffer(row_samples * target_height));
    for (std::size_t y = 0; y < target_height; ++y) {
        float* out = intermediate.data() + y * row_samples;
        const float* weights = rows.of(y);
        // Going tap by tap over whole rows reads memory in order, yet each sample still sums its
        // products in tap order.
        for (std::uint32_t tap = 0; tap < rows.count(y); ++tap) {
            const auto in = source.row<Sample>(rows.first[y] + tap);
            for (std::size_t s = 0; s < row_samples; ++s) {
                out[s] += static_cast<float>(in[s]) * weights[tap];
            }
        }
    }
    return intermediate;
}

// Width to 3 x width, then every sample back into the layout's range.
template <class Sample>
void horizontal_pass(const std::vector<float>& intermediate, std::uint32_t source_width,
                     const AxisWeights& columns, Image& target) {
    const int channels = target.channels();
    const std::size_t intermediate_row = std::size_t{source_width} * channels;
    for (std::uint32_t y = 0; y < target.height(); ++y) {
        const float* in = intermediate.data() + y * intermediate_row;
        const auto out = target.row<Sample>(y);
        for (std::uint32_t x = 0; x < target.width(); ++x) {
            const float* weights = columns.of(x);
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (std::uint32_t tap = 0; tap < columns.count(x); ++tap) {
                    // Taps step over whole pixels: with three channels, first column 5, tap 2 and
                    // channel 1, this reads float (5 + 2) * 3 + 1 = 22 of the row.
                    sum += in[(std::size_t{columns.first[x]} + tap) * channels + c] * weights[tap];
                }
                out[std::size_t{x} * channels + c] = to_sample<Sample>(sum);
            }
        }
    }
}

template <class Sample>
Result<Image> enlarge_samples(const Image& source) {
    Image target =
        LUMIPLOT_TRY(Image::allocate(source.width() * enlargement_factor,
                                     source.height() * enlargement_factor, source.layout()));
    // An empty image is returned before weights are asked for an axis of length zero.
    if (source.width() == 0 || source.height() == 0) {
        return target;
    }
    const AxisWeights rows = lanczos3_weights(source.height(), target.height());
    const AxisWeights columns = lanczos3_weights(source.width(), target.width());
    const std::vector<float> intermediate = LUMIPLOT_TRY(vertical_pass<Sample>(source, rows));
    horizontal_pass<Sample>(intermediate, source.width(), columns, target);
    return target;
}

}  // namespace

// Only the sample type is resolved here; the number of channels stays a run-time value in the
// passes. The last return is reached only by a type outside the three cases.
Result<Image> enlarge_reference(const Image& source) {
    switch (sample_type(source.layout())) {
        case SampleType::u8:
            return enlarge_samples<std::uint8_t>(source);
        case SampleType::u16:
            return enlarge_samples<std::uint16_t>(source);
        case SampleType::f32:
            return enlarge_samples<float>(source);
    }
    return failure("unknown sample type");
}

}  // namespace lumiplot
