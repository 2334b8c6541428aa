// Highway compiles this file once per instruction set; the dispatch table at the end picks the
// best one at run time, so one binary runs on CPUs with or without AVX2 and AVX-512.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each further instruction set, so the
// path must name this very file and resolve from the include root.
#define HWY_TARGET_INCLUDE "engine/resample/enlarge_kernels_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/resample/enlarge_kernels.hpp"

// Switches on the current target's instructions for the functions up to HWY_AFTER_NAMESPACE. Code
// that uses vectors has to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace lumiplot {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr std::size_t interior_taps = 7;
constexpr std::size_t phases = 3;

// Walks the row in whole vectors and has no remainder loop, so a count that is not a multiple of
// the vector length would read and write past the rows' ends. All outputs advance together: with 8
// lanes, floats 0 to 7 of every output row are finished before float 8 of the first.
void VerticalRows(const VerticalTaps* outputs, std::size_t output_count, std::size_t count) {
    const hn::ScalableTag<float> d;
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t i = 0; i < count; i += lanes) {
        for (std::size_t o = 0; o < output_count; ++o) {
            const VerticalTaps& output = outputs[o];
            auto sum = hn::Zero(d);
            for (std::uint32_t t = 0; t < output.taps; ++t) {
                // Multiply and add stay separate steps. A fused multiply-add rounds once instead
                // of twice, and its sums could differ from the reference in the last bit.
                sum = hn::Add(
                    sum, hn::Mul(hn::LoadU(d, output.rows[t] + i), hn::Set(d, output.weights[t])));
            }
            hn::StoreU(sum, d, output.out + i);
        }
    }
}

// The source columns are shared by the three phases, so each is loaded once per tap.
template <int Channels>
std::size_t HorizontalInteriorFor(const float* const* in_planes, float* const* out_planes,
                                  const float* phase_weights, std::size_t weight_stride,
                                  std::size_t k_begin, std::size_t k_end) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t k = k_begin;
    // Runs only while a full vector of k fits. With k_begin 3, k_end 97 and 8 lanes it does 3 to
    // 90 and returns 91, leaving six to the caller.
    for (; k + lanes <= k_end; k += lanes) {
        V sums[Channels][phases];
        for (int c = 0; c < Channels; ++c) {
            for (std::size_t p = 0; p < phases; ++p) {
                sums[c][p] = hn::Zero(d);
            }
        }
        for (std::size_t t = 0; t < interior_taps; ++t) {
            V columns[Channels];
            for (int c = 0; c < Channels; ++c) {
                // Lane j holds column k + j - 3 + t, so k_begin must be at least 3 and the planes
                // must reach column k_end + 2.
                columns[c] = hn::LoadU(d, in_planes[c] + k - 3 + t);
            }
            for (std::size_t p = 0; p < phases; ++p) {
                // The weights differ from lane to lane, as neighbouring k have their own; storing
                // them by k lets one load fetch them all.
                const V weight =
                    hn::LoadU(d, phase_weights + (p * interior_taps + t) * weight_stride + k);
                for (int c = 0; c < Channels; ++c) {
                    sums[c][p] = hn::Add(sums[c][p], hn::Mul(columns[c], weight));
                }
            }
        }
        for (int c = 0; c < Channels; ++c) {
            // Weaves the three phases into output order: for k = 10 the floats from 30 on are
            // phase 0, 1 and 2 of column 10, then phase 0 of column 11.
            hn::StoreInterleaved3(sums[c][0], sums[c][1], sums[c][2], d, out_planes[c] + 3 * k);
        }
    }
    return k;
}

std::size_t HorizontalInterior(const float* const* in_planes, float* const* out_planes,
                               int channels, const float* phase_weights, std::size_t weight_stride,
                               std::size_t k_begin, std::size_t k_end) {
    // Makes the channel count a compile-time constant, which fixes the size of the vector arrays.
    // Whatever is not 1, 2 or 3 is taken as four planes.
    switch (channels) {
        case 1:
            return HorizontalInteriorFor<1>(in_planes, out_planes, phase_weights, weight_stride,
                                            k_begin, k_end);
        case 2:
            return HorizontalInteriorFor<2>(in_planes, out_planes, phase_weights, weight_stride,
                                            k_begin, k_end);
        case 3:
            return HorizontalInteriorFor<3>(in_planes, out_planes, phase_weights, weight_stride,
                                            k_begin, k_end);
        default:
            return HorizontalInteriorFor<4>(in_planes, out_planes, phase_weights, weight_stride,
                                            k_begin, k_end);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace lumiplot
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumiplot {

// The tables are built once, in the HWY_ONCE part, after every target's version has been compiled.
HWY_EXPORT(VerticalRows);
HWY_EXPORT(HorizontalInterior);

void vertical_rows(const VerticalTaps* outputs, std::size_t output_count, std::size_t count) {
    HWY_DYNAMIC_DISPATCH(VerticalRows)(outputs, output_count, count);
}

std::size_t horizontal_interior(const float* const* in_planes, float* const* out_planes,
                                int channels, const float* phase_weights, std::size_t weight_stride,
                                std::size_t k_begin, std::size_t k_end) {
    return HWY_DYNAMIC_DISPATCH(HorizontalInterior)(in_planes, out_planes, channels, phase_weights,
                                                    weight_stride, k_begin, k_end);
}

}  // namespace lumiplot
#endif
