// PNG and APNG (the default image) through libspng: no setjmp, and it decodes straight into
// the layout we keep, 16-bit samples included, without gamma conversion. A picture whose eXIf
// chunk records an orientation is then turned upright in place.
#include <spng.h>

#include <algorithm>
#include <memory>

#include "engine/decode/exif_orientation.hpp"
#include "engine/decode/formats/decoders.hpp"
#include "engine/image/orientation.hpp"

namespace lumiplot {

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

std::string png_error(int code) {
    return std::string("Invalid PNG image: ") + spng_strerror(code);
}

bool has_complete_end_marker(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t end_chunk[] = {0,   0,   0,    0,    'I',  'E',
                                                 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return std::search(file.begin(), file.end(), std::begin(end_chunk), std::end(end_chunk)) !=
           file.end();
}

struct Target {
    PixelLayout layout;
    int format;
};

// The layout that keeps the file's own channels and depth; a transparency chunk adds alpha.
// Where that layout is the file's own, the stored samples are taken as they are.
Target target_for(const spng_ihdr& header, bool has_transparency) {
    const bool sixteen = header.bit_depth == 16;
    switch (header.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            if (has_transparency) {
                return sixteen ? Target{PixelLayout::grey_alpha16, SPNG_FMT_GA16}
                               : Target{PixelLayout::grey_alpha8, SPNG_FMT_GA8};
            }
            if (sixteen) {
                return {PixelLayout::grey16, SPNG_FMT_PNG};
            }
            return {PixelLayout::grey8, header.bit_depth == 8 ? SPNG_FMT_PNG : SPNG_FMT_G8};
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
            return {sixteen ? PixelLayout::grey_alpha16 : PixelLayout::grey_alpha8, SPNG_FMT_PNG};
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
            return {sixteen ? PixelLayout::rgba16 : PixelLayout::rgba8, SPNG_FMT_PNG};
        case SPNG_COLOR_TYPE_TRUECOLOR:
            if (has_transparency) {
                return sixteen ? Target{PixelLayout::rgba16, SPNG_FMT_RGBA16}
                               : Target{PixelLayout::rgba8, SPNG_FMT_RGBA8};
            }
            return {sixteen ? PixelLayout::rgb16 : PixelLayout::rgb8, SPNG_FMT_PNG};
        default:  // indexed
            return has_transparency ? Target{PixelLayout::rgba8, SPNG_FMT_RGBA8}
                                    : Target{PixelLayout::rgb8, SPNG_FMT_RGB8};
    }
}

// libspng keeps an eXIf chunk only when it begins as EXIF does; read after the pixels, as the
// chunk may follow them.
Orientation recorded_orientation(spng_ctx* context) {
    spng_exif exif{};
    if (spng_get_exif(context, &exif) != 0 || exif.data == nullptr) {
        return Orientation::upright;
    }
    return exif_orientation({reinterpret_cast<const std::uint8_t*>(exif.data), exif.length});
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    const Context context(spng_ctx_new(0));
    if (!context) {
        return failure("Invalid PNG image: out of memory");
    }
    if (int error = spng_set_png_buffer(context.get(), file.data(), file.size())) {
        return failure(png_error(error));
    }
    spng_ihdr header{};
    if (int error = spng_get_ihdr(context.get(), &header)) {
        return failure(png_error(error));
    }
    spng_trns transparency{};
    const bool has_transparency = spng_get_trns(context.get(), &transparency) == 0;
    const Target target = target_for(header, has_transparency);

    Image image =
        LUMIPLOT_TRY(allocate_decoded(header.width, header.height, target.layout, limits));
    const std::span<std::uint8_t> pixels = image.bytes();
    std::size_t decoded_size = 0;
    if (int error = spng_decoded_image_size(context.get(), target.format, &decoded_size)) {
        return failure(png_error(error));
    }
    if (decoded_size != pixels.size()) {
        return failure("Invalid PNG image: unexpected decoded size");
    }
    const int flags = has_transparency ? SPNG_DECODE_TRNS : 0;
    if (int error =
            spng_decode_image(context.get(), pixels.data(), pixels.size(), target.format, flags)) {
        return failure(png_error(error));
    }
    // The chunks after the pixels must be there too, up to a whole end marker (the library
    // does not read its checksum): a file cut short is damaged even when its pixels are complete.
    if (int error = spng_decode_chunks(context.get())) {
        return failure(png_error(error));
    }
    if (!has_complete_end_marker(file)) {
        return failure("Invalid PNG image: the file ends before its end marker");
    }
    LUMIPLOT_CHECK(turn_upright(image, recorded_orientation(context.get())));
    return image;
}

}  // namespace lumiplot
