/*
 * Maps lower-case file extensions to the decoders that read them, and bounds the memory a decoded
 * picture may take. One compile-time table feeds both the list of readable extensions and the
 * lookup, so the two cannot disagree. The AVIF and BMP decoders come here once they know a
 * picture's dimensions, to have its size held against the limits before its pixels are allocated.
 */
#include <array>

#include "engine/decode/decoder.hpp"
#include "engine/decode/formats/decoders.hpp"

namespace lumiplot {

namespace {

struct ExtensionEntry {
    std::string_view extension;
    ImageFormat format;
};

constexpr ImageFormat png{"PNG", decode_png};
constexpr ImageFormat jpeg{"JPEG", decode_jpeg};
constexpr ImageFormat gif{"GIF", decode_gif};
constexpr ImageFormat webp{"WebP", decode_webp};
constexpr ImageFormat netpbm{"Netpbm", decode_netpbm};
constexpr ImageFormat tiff{"TIFF", decode_tiff};
constexpr ImageFormat tga{"TGA", decode_tga};
constexpr ImageFormat dds{"DDS", decode_dds};
constexpr ImageFormat bmp{"BMP", decode_bmp};
constexpr ImageFormat ico{"ICO", decode_ico};
constexpr ImageFormat hdr{"Radiance HDR", decode_hdr};
constexpr ImageFormat exr{"OpenEXR", decode_exr};
constexpr ImageFormat farbfeld{"Farbfeld", decode_farbfeld};
constexpr ImageFormat avif{"AVIF", decode_avif};
constexpr ImageFormat qoi{"QOI", decode_qoi};

// The array takes its length from this list, and so does the list of names below. The lookup stops
// at the first match, so a repeated extension would never reach its second entry.
constexpr std::array extension_table{
    ExtensionEntry{"png", png},    ExtensionEntry{"apng", png},   ExtensionEntry{"jpg", jpeg},
    ExtensionEntry{"jpeg", jpeg},  ExtensionEntry{"jfif", jpeg},  ExtensionEntry{"gif", gif},
    ExtensionEntry{"webp", webp},  ExtensionEntry{"pbm", netpbm}, ExtensionEntry{"pgm", netpbm},
    ExtensionEntry{"ppm", netpbm}, ExtensionEntry{"pnm", netpbm}, ExtensionEntry{"pam", netpbm},
    ExtensionEntry{"tif", tiff},   ExtensionEntry{"tiff", tiff},  ExtensionEntry{"tga", tga},
    ExtensionEntry{"dds", dds},    ExtensionEntry{"bmp", bmp},    ExtensionEntry{"ico", ico},
    ExtensionEntry{"hdr", hdr},    ExtensionEntry{"exr", exr},    ExtensionEntry{"ff", farbfeld},
    ExtensionEntry{"avif", avif},  ExtensionEntry{"qoi", qoi},
};

constexpr auto extensions = [] {
    std::array<std::string_view, extension_table.size()> names{};
    for (std::size_t i = 0; i < extension_table.size(); ++i) {
        names[i] = extension_table[i].extension;
    }
    return names;
}();

}  // namespace

std::span<const std::string_view> readable_extensions() {
    return extensions;
}

// Compares exactly, so "JPG" or ".jpg" gives null. The result points into the static table and
// stays valid for the whole run, but "jpg" and "jpeg" give different addresses, since each entry
// holds its own copy of the format.
const ImageFormat* format_for_extension(std::string_view lower_case_extension) {
    for (const auto& entry : extension_table) {
        if (entry.extension == lower_case_extension) {
            return &entry.format;
        }
    }
    return nullptr;
}

Status check_pixel_budget(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                          const DecodeLimits& limits) {
    std::uint64_t size = 0;
    // A size that cannot be computed counts as over the limit; one exactly at the limit passes.
    if (!pixel_data_size(width, height, layout, size) || size > limits.max_pixel_bytes) {
        return failure("Memory limit exceeded");
    }
    return {};
}

Result<Image> allocate_decoded(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                               const DecodeLimits& limits) {
    LUMIPLOT_CHECK(check_pixel_budget(width, height, layout, limits));
    return Image::allocate(width, height, layout);
}

}  // namespace lumiplot
