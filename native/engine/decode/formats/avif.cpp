// AVIF through libavif, which reads the container and hands the AV1 data to libdav1d; first
// frame only. 8-bit files give 8-bit layouts, deeper ones 16-bit; monochrome files give grey.
// The picture is shown as the container says, in the order that HEIF gives: cropped to its clean
// aperture, then rotated, then mirrored.
#include <avif/avif.h>

#include <memory>
#include <optional>

#include "engine/decode/formats/decoders.hpp"
#include "engine/image/orientation.hpp"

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

Status convert_to_layout(const avifDecoder& decoder, const avifImage& frame, Image& image) {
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

// The clean aperture as a rectangle of the frame: the whole frame when there is none, or when
// it breaks the rules (a crop that leaves the frame or, with subsampled colour, starts between
// two colour samples), as viewers then show the whole frame.
avifCropRect visible_rectangle(const avifImage& header) {
    const avifCropRect whole{0, 0, header.width, header.height};
    if ((header.transformFlags & AVIF_TRANSFORM_CLAP) == 0) {
        return whole;
    }
    avifCropRect crop{};
    avifDiagnostics ignored{};
    if (!avifCropRectConvertCleanApertureBox(&crop, &header.clap, header.width, header.height,
                                             header.yuvFormat, &ignored)) {
        return whole;
    }
    // The view below also wants grey cropped at even places, as if it were subsampled.
    const bool full_width_colour = header.yuvFormat == AVIF_PIXEL_FORMAT_YUV444;
    const bool full_height_colour =
        full_width_colour || header.yuvFormat == AVIF_PIXEL_FORMAT_YUV422;
    if ((crop.x % 2 != 0 && !full_width_colour) || (crop.y % 2 != 0 && !full_height_colour)) {
        return whole;
    }
    return crop;
}

// The rotation (a number of quarter turns anticlockwise) followed by the mirror (mode 0
// exchanges top and bottom, mode 1 left and right), as the EXIF orientation that does the same.
Orientation orientation_of(const avifImage& header) {
    static constexpr Orientation by_quarters[4][3] = {
        // unmirrored, top and bottom exchanged, left and right exchanged
        {Orientation::upright, Orientation::upside_down_mirrored, Orientation::mirrored},
        {Orientation::turned_left, Orientation::transposed, Orientation::transversed},
        {Orientation::upside_down, Orientation::mirrored, Orientation::upside_down_mirrored},
        {Orientation::turned_right, Orientation::transversed, Orientation::transposed},
    };
    const int quarters =
        (header.transformFlags & AVIF_TRANSFORM_IROT) != 0 ? header.irot.angle % 4 : 0;
    const int mirror =
        (header.transformFlags & AVIF_TRANSFORM_IMIR) != 0 ? 1 + (header.imir.mode & 1) : 0;
    return by_quarters[quarters][mirror];
}

struct ImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};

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
    // The limit is on the decoded frame, of which the crop keeps a part.
    LUMIPLOT_CHECK(check_pixel_budget(header.width, header.height, layout, limits));
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const avifCropRect visible = visible_rectangle(header);
    const Orientation orientation = orientation_of(header);
    Image image = LUMIPLOT_TRY(allocate_decoded(visible.width, visible.height, layout, limits));
    if (avifResult result = avifDecoderNextImage(decoder.get()); result != AVIF_RESULT_OK) {
        return avif_error(*decoder, result);
    }
    if (decoder->image->width != width || decoder->image->height != height ||
        layout_for(*decoder->image, decoder->alphaPresent) != layout) {
        return failure("Invalid AVIF image: the first frame does not match the header");
    }
    const std::unique_ptr<avifImage, ImageDeleter> view(avifImageCreateEmpty());
    if (!view) {
        return failure("Invalid AVIF image: out of memory");
    }
    if (avifResult result = avifImageSetViewRect(view.get(), decoder->image, &visible);
        result != AVIF_RESULT_OK) {
        return avif_error(*decoder, result);
    }
    LUMIPLOT_CHECK(convert_to_layout(*decoder, *view, image));
    LUMIPLOT_CHECK(turn_upright(image, orientation));
    return image;
}

}  // namespace lumiplot
