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

// A file that ends before its picture does is only a warning to libjpeg, which then pads the
// picture with grey: those rows are missing, so the file is refused. Every other warning (bad
// data in a scan, a strange marker) comes with libjpeg's own recovery, which is what browsers
// and viewers show.
void on_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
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

// Where the rows that libjpeg gives go: straight into an upright image; for a turned one, into
// a band of rows that is put in place when full, so that its writes land side by side.
class RowDestination {
  public:
    RowDestination(Image& image, Orientation orientation)
        : image_(image),
          writer_(image, orientation),
          turned_(orientation != Orientation::upright),
          row_bytes_(std::size_t{writer_.stored_width()} * bytes_per_pixel(image.layout())),
          band_(turned_ ? row_bytes_ * std::min(band_rows, writer_.stored_height()) : 0) {}

    std::span<std::uint8_t> row(std::uint32_t y) {
        return turned_ ? std::span(band_).subspan(y % band_rows * row_bytes_, row_bytes_)
                       : image_.row<std::uint8_t>(y);
    }

    // Once row y holds its pixels.
    void filled(std::uint32_t y) {
        if (turned_ && (y % band_rows == band_rows - 1 || y + 1 == writer_.stored_height())) {
            const std::uint32_t top = y - y % band_rows;
            writer_.put_rows(top, std::span(band_).first((y - top + 1) * row_bytes_));
        }
    }

  private:
    static constexpr std::uint32_t band_rows = 64;

    Image& image_;
    UprightWriter writer_;
    bool turned_;
    std::size_t row_bytes_;
    std::vector<std::uint8_t> band_;
};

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
    RowDestination destination(image, orientation);
    std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{info.image_width} * 4 : 0);
    bool stalled = false;

    const bool decoded = run_trapped(jpeg.trap, [&] {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            const std::uint32_t y = info.output_scanline;
            const std::span<std::uint8_t> row = destination.row(y);
            JSAMPROW target = cmyk ? cmyk_row.data() : row.data();
            if (jpeg_read_scanlines(&info, &target, 1) != 1) {
                stalled = true;  // cannot happen with data in memory; never loop forever
                return;
            }
            if (cmyk) {
                cmyk_to_rgb(cmyk_row.data(), row, info.saw_Adobe_marker);
            }
            destination.filled(y);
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
