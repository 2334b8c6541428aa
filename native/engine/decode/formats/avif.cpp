// AVIF through libavif, which reads the container and hands the AV1 data to libdav1d; first
// frame only. 8-bit files give 8-bit layouts, deeper ones 16-bit; monochrome files give grey.
#include <avif/avif.h>

#include <memory>
#include <optional>

#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

std::unexpected<std::string> avif_error(const avifDecoder& decoder, avifResult result) {
    std::string message = std::string("Invalid AVIF image: ") + avifResultToString(result);
    if (decoder.diag.error[0] != '\0') {
        message += std::string(": ") + decoder.diag.error;
    }
    return failure(std::move(message));
}

PixelLayout layout_for(const avifImage& image, bool alpha) {
    const bool grey = image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
    if (image.depth > 8) {
        return grey ? (alpha ? PixelLayout::grey_alpha16 : PixelLayout::grey16)
                    : (alpha ? PixelLayout::rgba16 : PixelLayout::rgb16);
    }
    return grey ? (alpha ? PixelLayout::grey_alpha8 : PixelLayout::grey8)
                : (alpha ? PixelLayout::rgba8 : PixelLayout::rgb8);
}

// libavif converts to RGB(A) only, with straight alpha and full range; grey keeps red.
template <class Sample>
void keep_red_and_alpha(std::span<const std::uint8_t> rgb_bytes, Image& image) {
    const int grey_channels = image.channels();
    const int rgb_channels = grey_channels == 2 ? 4 : 3;
    const std::span<Sample> out = image.samples<Sample>();
    const auto* in = reinterpret_cast<const Sample*>(rgb_bytes.data());
    for (std::size_t pixel = 0; pixel < out.size() / grey_channels; ++pixel) {
        out[pixel * grey_channels] = in[pixel * rgb_channels];
        if (grey_channels == 2) {
            out[pixel * grey_channels + 1] = in[pixel * rgb_channels + 3];
        }
    }
}

Status convert_to_layout(avifDecoder& decoder, Image& image) {
    avifImage& frame = *decoder.image;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &frame);
    const bool alpha = has_alpha(image.layout());
    const bool grey = channel_count(image.layout()) <= 2;
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = frame.depth > 8 ? 16 : 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    const PixelLayout rgb_layout = frame.depth > 8
                                       ? (alpha ? PixelLayout::rgba16 : PixelLayout::rgb16)
                                       : (alpha ? PixelLayout::rgba8 : PixelLayout::rgb8);
    // Grey goes through a temporary colour copy, two or three times the size of the image.
    std::optional<Image> colour;
    if (grey) {
        colour = LUMIPLOT_TRY(Image::allocate(image.width(), image.height(), rgb_layout));
    }
    Image& target = grey ? *colour : image;
    rgb.pixels = target.bytes().data();
    rgb.rowBytes = static_cast<std::uint32_t>(target.bytes().size() / target.height());
    if (avifResult result = avifImageYUVToRGB(&frame, &rgb); result != AVIF_RESULT_OK) {
        return avif_error(decoder, result);
    }
    if (grey && frame.depth > 8) {
        keep_red_and_alpha<std::uint16_t>(colour->bytes(), image);
    } else if (grey) {
        keep_red_and_alpha<std::uint8_t>(colour->bytes(), image);
    }
    return {};
}

}  // namespace

Result<Image> decode_avif(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    const Decoder decoder(avifDecoderCreate());
    if (!decoder) {
        return failure("Invalid AVIF image: out of memory");
    }
    decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
    decoder->maxThreads = 1;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Files that bend the container's rules but decode are accepted, as browsers do.
    decoder->strictFlags = AVIF_STRICT_DISABLED;
    if (avifResult result = avifDecoderSetIOMemory(decoder.get(), file.data(), file.size());
        result != AVIF_RESULT_OK) {
        return avif_error(*decoder, result);
    }
    if (avifResult result = avifDecoderParse(decoder.get()); result != AVIF_RESULT_OK) {
        return avif_error(*decoder, result);
    }
    const avifImage& header = *decoder->image;
    if (header.width == 0 || header.height == 0) {
        return failure("Invalid AVIF image: zero width or height");
    }
    const PixelLayout layout = layout_for(header, decoder->alphaPresent);
    Image image = LUMIPLOT_TRY(allocate_decoded(header.width, header.height, layout, limits));
    if (avifResult result = avifDecoderNextImage(decoder.get()); result != AVIF_RESULT_OK) {
        return avif_error(*decoder, result);
    }
    if (decoder->image->width != image.width() || decoder->image->height != image.height() ||
        layout_for(*decoder->image, decoder->alphaPresent) != layout) {
        return failure("Invalid AVIF image: the first frame does not match the header");
    }
    LUMIPLOT_CHECK(convert_to_layout(*decoder, image));
    return image;
}

}  // namespace lumiplot
