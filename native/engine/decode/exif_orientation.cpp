#include "engine/decode/exif_orientation.hpp"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace lumiplot {

namespace {

constexpr std::uint8_t exif_header[] = {'E', 'x', 'i', 'f', 0, 0};
// libexif reads no further than this, header included: a JPEG segment holds no more.
constexpr std::size_t readable_bytes = 0xfffe;

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

Orientation read_orientation(std::span<const std::uint8_t> headed) {
    const std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data) {
        return Orientation::upright;
    }
    // Read what the file says: the library would otherwise add the tags that the standard
    // requires, with their default values.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), headed.data(),
                        static_cast<unsigned>(std::min(headed.size(), readable_bytes)));
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 ||
        entry->size < 2 || entry->data == nullptr) {
        return Orientation::upright;
    }
    return orientation_from_tag(exif_get_short(entry->data, exif_data_get_byte_order(data.get())));
}

}  // namespace

bool begins_with_exif_header(std::span<const std::uint8_t> data) {
    return data.size() >= sizeof exif_header &&
           std::memcmp(data.data(), exif_header, sizeof exif_header) == 0;
}

Orientation exif_orientation(std::span<const std::uint8_t> exif) {
    if (exif.empty()) {
        return Orientation::upright;
    }
    if (begins_with_exif_header(exif)) {
        return read_orientation(exif);
    }
    // libexif finds the TIFF structure only behind the header that JPEG puts before it.
    const std::size_t size = std::min(sizeof exif_header + exif.size(), readable_bytes);
    const std::unique_ptr<std::uint8_t[]> headed(new (std::nothrow) std::uint8_t[size]);
    if (!headed) {
        return Orientation::upright;
    }
    std::memcpy(headed.get(), exif_header, sizeof exif_header);
    std::memcpy(headed.get() + sizeof exif_header, exif.data(), size - sizeof exif_header);
    return read_orientation({headed.get(), size});
}

}  // namespace lumiplot
