// Compiled once per instruction set by Highway; see enlarge_kernels_hwy.cpp.
#undef HWY_TARGET_INCLUDE
// Turns rows of filtered float planes into BMP bytes or into white/black flags, one vector of
// pixels at a time. A call enters through the plain functions at the end, which dispatch to the
// build for the running processor; there kernel_for picks, once per row, the kernel for the
// layout's sample type and channel count. Both kernels get their 8-bit levels from the same
// helpers, and this is what keeps the flags in step with the stored bytes. The arithmetic mirrors
// the scalar code in bmp_format.cpp, so a change of rounding there has to be repeated here. The
// path defined below must name this very file, because foreach_target.h includes it again for each
// further instruction set.
#define HWY_TARGET_INCLUDE "engine/bmp/encode_planar_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/bmp/encode_planar.hpp"
#include "engine/bmp/srgb_levels.hpp"

HWY_BEFORE_NAMESPACE();
namespace lumiplot {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU8 = hn::Rebind<std::uint8_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// std::round for values known to be positive: halves go up, away from zero.
VF round_positive(VF value) {
    // Highway's own Round takes halves to the even neighbour, so 2.5 would become 2 where
    // std::round gives 3. Adding 0.5 and truncating fails as well: the float just below 0.5 would
    // sum to 1. Here 2.5 splits into 2 and 0.5, and gains 1.
    const DF d;
    const VF whole = hn::Trunc(value);
    return hn::Add(whole, hn::IfThenElseZero(hn::Ge(hn::Sub(value, whole), hn::Set(d, 0.5f)),
                                             hn::Set(d, 1.0f)));
}

// Clamps to 0..top and rounds; NaN becomes 0, as !(value > 0) does in the reference.
VF clamp_and_round(VF value, float top) {
    const DF d;
    const VF rounded =
        hn::IfThenElse(hn::Ge(value, hn::Set(d, top)), hn::Set(d, top), round_positive(value));
    // This selection comes last because it also discards what round_positive made of negative
    // values, for which it is not meant. Comparisons with NaN are false, hence the 0.
    return hn::IfThenElseZero(hn::Gt(value, hn::Zero(d)), rounded);
}

// floor(n / 65535) and floor(n / 255) for the ranges used here, without a division
// (checked for every input those ranges hold).
VI divide_by_65535(VI n) {
    // The quotient stays exact at the steps: 65534 gives 65535 >> 16 = 0, and 65535 gives 65536 >>
    // 16 = 1. The largest input is 65535 * 255 + 32767 = 16744192.
    const DI d;
    return hn::ShiftRight<16>(hn::Add(hn::Add(n, hn::Set(d, 1)), hn::ShiftRight<16>(n)));
}
VI divide_by_255(VI n) {
    // A bare shift would divide by 256 and turn 510 into 1; here (510 + 1 + 1) >> 8 is 2, while
    // 509 still gives 1. Inputs reach 255 * 255 + 127 = 65152.
    const DI d;
    return hn::ShiftRight<8>(hn::Add(hn::Add(n, hn::Set(d, 1)), hn::ShiftRight<8>(n)));
}

// A filtered value as the 8-bit level the BMP stores.
template <SampleType Type>
VI eight_bit_level(VF value) {
    const DF df;
    const DI di;
    if constexpr (Type == SampleType::u8) {
        return hn::ConvertTo(di, clamp_and_round(value, 255.0f));
    } else if constexpr (Type == SampleType::u16) {
        // Rounded to a whole 16-bit sample first, then reduced by the integer formula of the
        // scalar to_eight_bits. The product stays below 2^24, well inside a signed lane.
        const VI sample = hn::ConvertTo(di, clamp_and_round(value, 65535.0f));
        return divide_by_65535(hn::Add(hn::Mul(sample, hn::Set(di, 255)), hn::Set(di, 32767)));
    } else {
        // Clamping to 0..1 and then reducing: at or above 1 is 255, else round(value * 255).
        const VF scaled = round_positive(hn::Mul(value, hn::Set(df, 255.0f)));
        // Within the kernels this float branch serves alpha only, since colour_level sends float
        // colour through the sRGB curve.
        const VF level =
            hn::IfThenElse(hn::Ge(value, hn::Set(df, 1.0f)), hn::Set(df, 255.0f), scaled);
        return hn::ConvertTo(di, hn::IfThenElseZero(hn::Gt(value, hn::Zero(df)), level));
    }
}

// The sRGB-encoded level of linear light, by the same halving search over the same table as
// srgb_level.
VI srgb_level(VF value, const float* thresholds) {
    const DF df;
    const DI di;
    VI level = hn::Zero(di);
    // Builds the level bit by bit, from 128 down to 1, keeping a step where the value reaches the
    // candidate's threshold. Level 5 refuses 128, 64, 32, 16 and 8, takes 4, refuses 6 and takes
    // 5. Entry k - 1 is the least light that gives level k, so the table must ascend; the indices
    // run from 0 to 254. NaN fails each comparison and ends at 0.
    for (int step = 128; step > 0; step /= 2) {
        const VI candidate = hn::Add(level, hn::Set(di, step));
        const VF threshold = hn::GatherIndex(df, thresholds, hn::Sub(candidate, hn::Set(di, 1)));
        level = hn::IfThenElse(hn::RebindMask(di, hn::Ge(value, threshold)), candidate, level);
    }
    return level;
}

// A filtered colour value as its 8-bit level: float samples are linear light.
template <SampleType Type>
VI colour_level(VF value, const float* thresholds) {
    if constexpr (Type == SampleType::f32) {
        return srgb_level(value, thresholds);
    } else {
        return eight_bit_level<Type>(value);
    }
}

VI over_white(VI colour, VI alpha) {
    const DI d;
    // Same sum as the scalar over_white, kept in 32-bit lanes because it can reach 65152.
    const VI background = hn::Mul(hn::Set(d, 255), hn::Sub(hn::Set(d, 255), alpha));
    return divide_by_255(hn::Add(hn::Add(hn::Mul(colour, alpha), background), hn::Set(d, 127)));
}

hn::Vec<DU8> to_bytes(VI levels) {
    // Narrows each 32-bit lane to one byte. The levels and flags passed in lie within 0 to 255, so
    // the saturation of DemoteTo changes nothing.
    return hn::DemoteTo(DU8(), levels);
}

template <SampleType Type, int Channels>
void EncodeRowFor(const float* const* planes, std::size_t width, std::uint8_t* out) {
    const DF d;
    const DU8 du8;
    const std::size_t lanes = hn::Lanes(d);
    const float* thresholds = srgb_level_thresholds().data();
    const auto colour = [&](const float* plane, std::size_t x) {
        return colour_level<Type>(hn::LoadU(d, plane + x), thresholds);
    };
    // There is no scalar tail: the last pass handles a whole vector even if fewer pixels remain. A
    // width of 10 with 8 lanes reads 16 floats per plane and writes 16 pixels, which is why the
    // buffers must reach past the width. Bytes after the row's last pixel may be overwritten, so
    // padding has to be written after this call.
    for (std::size_t x = 0; x < width; x += lanes) {
        if constexpr (Channels == 1) {
            hn::StoreU(to_bytes(colour(planes[0], x)), du8, out + x);
        } else if constexpr (Channels == 2) {
            const VI alpha = eight_bit_level<Type>(hn::LoadU(d, planes[1] + x));
            hn::StoreU(to_bytes(over_white(colour(planes[0], x), alpha)), du8, out + x);
        } else if constexpr (Channels == 3) {
            const VI red = colour(planes[0], x);
            const VI green = colour(planes[1], x);
            const VI blue = colour(planes[2], x);
            // Blue goes first, as BMP stores it; the planes themselves come in red, green, blue
            // order.
            hn::StoreInterleaved3(to_bytes(blue), to_bytes(green), to_bytes(red), du8, out + 3 * x);
        } else {
            const VI alpha = eight_bit_level<Type>(hn::LoadU(d, planes[3] + x));
            const VI red = over_white(colour(planes[0], x), alpha);
            const VI green = over_white(colour(planes[1], x), alpha);
            const VI blue = over_white(colour(planes[2], x), alpha);
            hn::StoreInterleaved4(to_bytes(blue), to_bytes(green), to_bytes(red), to_bytes(alpha),
                                  du8, out + 4 * x);
        }
    }
}

// The tracer's own rule on the encoded levels: white where blue, green and red sum to more
// than the cut's limit; a grey level is its palette entry, counted three times.
template <SampleType Type, int Channels>
void ThresholdRowFor(const float* const* planes, std::size_t width, std::uint8_t* out,
                     const BilevelCut& cut) {
    const DF d;
    const DI di;
    const DU8 du8;
    const std::size_t lanes = hn::Lanes(d);
    const float* thresholds = srgb_level_thresholds().data();
    const VI full = hn::Set(di, 255);
    const auto colour = [&](const float* plane, std::size_t x) {
        const VI level = colour_level<Type>(hn::LoadU(d, plane + x), thresholds);
        // Taken before the callers below composite on white, so that transparent pixels stay white
        // in an inverted row too.
        return cut.invert ? hn::Sub(full, level) : level;
    };
    const VI one = hn::Set(di, 1);
    const VI limit = hn::Set(di, cut.ink_up_to);
    for (std::size_t x = 0; x < width; x += lanes) {
        VI sum;
        if constexpr (Channels <= 2) {
            VI grey = colour(planes[0], x);
            if constexpr (Channels == 2) {
                grey = over_white(grey, eight_bit_level<Type>(hn::LoadU(d, planes[1] + x)));
            }
            sum = hn::Mul(grey, hn::Set(di, 3));
        } else if constexpr (Channels == 3) {
            sum =
                hn::Add(hn::Add(colour(planes[0], x), colour(planes[1], x)), colour(planes[2], x));
        } else {
            const VI alpha = eight_bit_level<Type>(hn::LoadU(d, planes[3] + x));
            sum = hn::Add(hn::Add(over_white(colour(planes[0], x), alpha),
                                  over_white(colour(planes[1], x), alpha)),
                          over_white(colour(planes[2], x), alpha));
        }
        // A local limit is loaded in whole vectors as the planes are, so its array needs the same
        // reach past the width.
        const VI here =
            cut.local_ink_up_to != nullptr ? hn::LoadU(di, cut.local_ink_up_to + x) : limit;
        // Strictly greater, so a sum equal to the limit is ink. A threshold of 0.5 gives the limit
        // 382: grey 127 sums to 381 and is black, grey 128 sums to 384 and is white. The 1 and 0
        // stored are the form pack_bilevel_row takes.
        const VI white = hn::IfThenElseZero(hn::Gt(sum, here), one);
        hn::StoreU(to_bytes(white), du8, out + x);
    }
}

// Turns the run-time channel count into a template argument. The deduced return type works because
// run has the same signature for all channel counts of a kernel.
template <SampleType Type, template <SampleType, int> class Kernel>
auto kernel_for(int channels) {
    switch (channels) {
        case 1:
            return Kernel<Type, 1>::run;
        case 2:
            return Kernel<Type, 2>::run;
        case 3:
            return Kernel<Type, 3>::run;
        default:
            return Kernel<Type, 4>::run;
    }
}

// Chooses by sample type, then by channels. The return type is spelled out because the final
// nullptr would conflict with the function pointers if it were deduced.
template <template <SampleType, int> class Kernel>
auto kernel_for(PixelLayout layout) -> decltype(kernel_for<SampleType::u8, Kernel>(1)) {
    const int channels = channel_count(layout);
    switch (sample_type(layout)) {
        case SampleType::u8:
            return kernel_for<SampleType::u8, Kernel>(channels);
        case SampleType::u16:
            return kernel_for<SampleType::u16, Kernel>(channels);
        case SampleType::f32:
            return kernel_for<SampleType::f32, Kernel>(channels);
    }
    return nullptr;
}

// A struct around the function, since a class template can be passed to kernel_for as a template
// argument and a function template cannot.
template <SampleType Type, int Channels>
struct Encode {
    static void run(const float* const* planes, std::size_t width, std::uint8_t* out) {
        EncodeRowFor<Type, Channels>(planes, width, out);
    }
};

template <SampleType Type, int Channels>
struct Threshold {
    static void run(const float* const* planes, std::size_t width, std::uint8_t* out,
                    const BilevelCut& cut) {
        ThresholdRowFor<Type, Channels>(planes, width, out, cut);
    }
};

void EncodeRow(const float* const* planes, PixelLayout layout, std::size_t width,
               std::uint8_t* out) {
    kernel_for<Encode>(layout)(planes, width, out);
}

void ThresholdRow(const float* const* planes, PixelLayout layout, std::size_t width,
                  std::uint8_t* out, const BilevelCut& cut) {
    kernel_for<Threshold>(layout)(planes, width, out, cut);
}

}  // namespace HWY_NAMESPACE
}  // namespace lumiplot
// Ends the region compiled with the current target's instructions; vector code has to stay between
// this and HWY_BEFORE_NAMESPACE.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace lumiplot {

// Makes the table of per-target versions from which HWY_DYNAMIC_DISPATCH chooses at run time. It
// belongs in the HWY_ONCE part, as do the public functions, which would otherwise be defined again
// for each target.
HWY_EXPORT(EncodeRow);
HWY_EXPORT(ThresholdRow);

void encode_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                       std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(EncodeRow)(planes, layout, width, out);
}

void threshold_planar_row(const float* const* planes, PixelLayout layout, std::size_t width,
                          std::uint8_t* white, const BilevelCut& cut) {
    HWY_DYNAMIC_DISPATCH(ThresholdRow)(planes, layout, width, white, cut);
}

}  // namespace lumiplot
#endif
