// JPEG through libjpeg-turbo. The library reports errors through a callback that must not
// return, so every library call runs under setjmp in a frame that holds no C++ objects.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

// In this order: jpeglib.h needs <cstdio> before it, and jerror.h needs jpeglib.h.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "engine/decode/exif_orientation.hpp"
#include "engine/decode/formats/decoders.hpp"
#include "engine/image/orientation.hpp"

namespace lumiplot {

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so that the library's pointer to it leads back here
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_with_message(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    (*info->err->format_message)(info, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings about metadata are harmless; every other warning means pixels were lost or made up
// (a truncated file is a warning to libjpeg, which then pads the picture with grey).
bool is_harmless_warning(int code) {
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC ||
           code == JWRN_EXTRANEOUS_DATA;
}

void on_message(j_common_ptr info, int level) {
    if (level < 0 && !is_harmless_warning(info->err->msg_code)) {
        jump_with_message(info);
    }
}

void ignore_output(j_common_ptr) {}

// Owns the decompressor; its destruction is safe whether or not creating it succeeded.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorTrap trap{};

    Decompressor() {
        info.err = jpeg_std_error(&trap.manager);
        trap.manager.error_exit = jump_with_message;
        trap.manager.emit_message = on_message;
        trap.manager.output_message = ignore_output;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// Runs one library step; false when the library gave up, with the reason in trap.message.
// Nothing between here and the library may own resources, as longjmp skips destructors.
template <class Step>
bool run_trapped(ErrorTrap& trap, Step step) {
    if (setjmp(trap.jump) != 0) {
        return false;
    }
    step();
    return true;
}

std::unexpected<std::string> jpeg_error(const Decompressor& jpeg) {
    return failure(std::string("Invalid JPEG image: ") + jpeg.trap.message);
}

// CMYK and YCCK come out as CMYK; Adobe files store the inks inverted (255 means no ink).
void cmyk_to_rgb(const std::uint8_t* cmyk, std::span<std::uint8_t> rgb, bool inverted) {
    for (std::size_t pixel = 0; pixel < rgb.size() / 3; ++pixel) {
        const std::uint8_t* ink = cmyk + pixel * 4;
        const unsigned black = inverted ? ink[3] : 255u - ink[3];
        for (int channel = 0; channel < 3; ++channel) {
            const unsigned colour = inverted ? ink[channel] : 255u - ink[channel];
            rgb[pixel * 3 + channel] = static_cast<std::uint8_t>((colour * black + 127) / 255);
        }
    }
}

// The orientation in the first EXIF segment, where cameras write it.
Orientation recorded_orientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        const std::span<const std::uint8_t> data(marker->data, marker->data_length);
        if (marker->marker == JPEG_APP0 + 1 && begins_with_exif_header(data)) {
            return exif_orientation(data);
        }
    }
    return Orientation::upright;
}

// Stored rows in bands: a turned picture takes each band whole and puts it in place, so that
// its writes land side by side; an upright one takes its rows straight into the image.
constexpr std::uint32_t turned_band_rows = 64;

}  // namespace

Result<Image> decode_jpeg(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    Decompressor jpeg;
    jpeg_decompress_struct& info = jpeg.info;
    const bool header_read = run_trapped(jpeg.trap, [&] {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&info, TRUE);
    });
    if (!header_read) {
        return jpeg_error(jpeg);
    }
    if (info.image_width == 0 || info.image_height == 0) {
        return failure("Invalid JPEG image: zero width or height");
    }

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    const PixelLayout layout = grey ? PixelLayout::grey8 : PixelLayout::rgb8;
    const Orientation orientation = recorded_orientation(info);
    const PictureSize upright = upright_size(info.image_width, info.image_height, orientation);
    Image image = LUMIPLOT_TRY(allocate_decoded(upright.width, upright.height, layout, limits));
    UprightWriter writer(image, orientation);
    const bool turned = orientation != Orientation::upright;
    const std::size_t row_bytes = std::size_t{info.image_width} * bytes_per_pixel(layout);
    std::vector<std::uint8_t> band(
        turned ? row_bytes * std::min(turned_band_rows, info.image_height) : 0);
    std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{info.image_width} * 4 : 0);
    bool stalled = false;

    const bool decoded = run_trapped(jpeg.trap, [&] {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            const std::uint32_t band_top = info.output_scanline;
            const std::uint32_t band_end =
                turned ? std::min(band_top + turned_band_rows, info.output_height) : band_top + 1;
            while (info.output_scanline < band_end) {
                const std::span<std::uint8_t> row =
                    turned ? std::span(band).subspan((info.output_scanline - band_top) * row_bytes,
                                                     row_bytes)
                           : image.row<std::uint8_t>(info.output_scanline);
                JSAMPROW target = cmyk ? cmyk_row.data() : row.data();
                if (jpeg_read_scanlines(&info, &target, 1) != 1) {
                    stalled = true;  // cannot happen with data in memory; never loop forever
                    return;
                }
                if (cmyk) {
                    cmyk_to_rgb(cmyk_row.data(), row, info.saw_Adobe_marker);
                }
            }
            if (turned) {
                writer.put_rows(band_top, std::span(band).first((band_end - band_top) * row_bytes));
            }
        }
        jpeg_finish_decompress(&info);
    });
    if (!decoded) {
        return jpeg_error(jpeg);
    }
    if (stalled) {
        return failure("Invalid JPEG image: the decoder stopped before the last row");
    }
    return image;
}

}  // namespace lumiplot
