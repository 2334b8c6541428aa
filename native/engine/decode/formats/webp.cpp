// WebP through libwebp: a still image decodes straight into our buffer and is turned upright
// there when its EXIF chunk records an orientation; an animation goes through libwebp's
// demuxer, which composes the first frame on the canvas, and is turned as it is copied.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

#include "engine/decode/exif_orientation.hpp"
#include "engine/decode/formats/decoders.hpp"
#include "engine/image/orientation.hpp"

namespace lumiplot {

namespace {

// libwebp has status codes but no texts for them.
const char* status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK:
            return "no error";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "not enough data, the file is truncated";
    }
    return "unknown error";
}

// Returning a bare std::unexpected lets the same call end a function that yields Status and one
// that yields Result<Image>.
std::unexpected<std::string> webp_error(const std::string& fault) {
    return failure("Invalid WebP image: " + fault);
}

// Expects an image already allocated at the stored width and height, in rgb8 or rgba8. Rows land
// in stored order, so the caller still has to turn the picture afterwards.
Status decode_still(std::span<const std::uint8_t> file, Image& image) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return webp_error("the decoder library does not match its header");
    }
    const std::span<std::uint8_t> pixels = image.bytes();
    config.output.colorspace = has_alpha(image.layout()) ? MODE_RGBA : MODE_RGB;
    // With external memory set, libwebp writes into the image's own buffer. The stride is in
    // bytes, which equals samples_per_row() only because these samples are one byte wide: 100 RGB
    // pixels give 300.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(image.samples_per_row());
    config.output.u.RGBA.size = pixels.size();
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
    // Runs before the status is examined, so success and failure take the same cleanup; memory
    // marked external is left alone and the image keeps its pixels.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return webp_error(status_text(status));
    }
    return {};
}

struct AnimationDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The image arrives allocated at its upright size while the canvas keeps the stored one: with a
// quarter turn recorded, a 640x480 file fills a 480x640 image.
Status decode_first_frame(std::span<const std::uint8_t> file, Orientation orientation,
                          Image& image) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return webp_error("the decoder library does not match its header");
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // A view without a copy, so the file's bytes must outlive the decoder created from it.
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPAnimDecoder, AnimationDecoderDeleter> decoder(
        WebPAnimDecoderNew(&data, &options));
    if (!decoder) {
        return webp_error("the animation is damaged or truncated");
    }
    WebPAnimInfo info;
    UprightWriter upright(image, orientation);
    // The copy loop takes its bounds from the canvas but writes through the upright writer, so the
    // two sizes must agree or pixels could land outside the image.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        info.canvas_width != upright.stored_width() ||
        info.canvas_height != upright.stored_height()) {
        return webp_error("the animation's canvas does not match its header");
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The canvas belongs to the decoder and has to be copied out while the decoder is alive. One
    // call yields the first frame; its timestamp is required by the API and ignored here.
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
        return webp_error("the first frame could not be decoded");
    }
    // The canvas is always RGBA; alpha is dropped when the file declares none.
    const int channels = image.channels();
    for (std::uint32_t y = 0; y < info.canvas_height; ++y) {
        for (std::uint32_t x = 0; x < info.canvas_width; ++x) {
            // Widening y first keeps the offset from wrapping at 32 bits. At x = 3, y = 2 on a
            // canvas 10 pixels wide it is 23 * 4 = 92.
            const std::uint8_t* in = canvas + (std::size_t{y} * info.canvas_width + x) * 4;
            std::copy_n(in, channels, upright.pixel<std::uint8_t>(x, y));
        }
    }
    return {};
}

struct DemuxerDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The orientation in the EXIF chunk. A file that the demuxer cannot read (one cut short, say)
// is left to the decoder, which names the fault.
Orientation recorded_orientation(std::span<const std::uint8_t> file) {
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxerDeleter> demuxer(WebPDemux(&data));
    WebPChunkIterator chunk;
    // Chunk numbers start at 1, so this asks for the first EXIF chunk; a file without one counts
    // as upright.
    if (!demuxer || !WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
        return Orientation::upright;
    }
    const Orientation orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
    WebPDemuxReleaseChunkIterator(&chunk);
    return orientation;
}

}  // namespace

Result<Image> decode_webp(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) {
        return webp_error(status_text(status));
    }
    // Has to come before the casts to unsigned, which would turn a negative size into a huge one.
    if (features.width <= 0 || features.height <= 0) {
        return webp_error("zero width or height");
    }
    const PixelLayout layout = features.has_alpha ? PixelLayout::rgba8 : PixelLayout::rgb8;
    const Orientation orientation = recorded_orientation(file);
    const auto width = static_cast<std::uint32_t>(features.width);
    const auto height = static_cast<std::uint32_t>(features.height);
    if (features.has_animation) {
        const PictureSize upright = upright_size(width, height, orientation);
        Image image = LUMIPLOT_TRY(allocate_decoded(upright.width, upright.height, layout, limits));
        LUMIPLOT_CHECK(decode_first_frame(file, orientation, image));
        return image;
    }
    // Stored size here, unlike the animation branch, because libwebp fills the buffer directly in
    // stored order and the turn follows.
    Image image = LUMIPLOT_TRY(allocate_decoded(width, height, layout, limits));
    LUMIPLOT_CHECK(decode_still(file, image));
    LUMIPLOT_CHECK(turn_upright(image, orientation));
    return image;
}

}  // namespace lumiplot
