// ICO by hand: a small directory of entries, each a PNG (handed to the PNG decoder) or a
// BMP without its file header (handed to the BMP decoder's icon path).
#include <algorithm>
#include <array>
#include <tuple>

#include "engine/decode/formats/byte_reader.hpp"
#include "engine/decode/formats/decoders.hpp"
#include "engine/decode/formats/icon_bitmap.hpp"

namespace lumiplot {

namespace {

// Puts the same prefix before each fault found here, and decode_ico also wraps most errors of the
// nested decoders with it.
std::unexpected<std::string> invalid(std::string_view fault) {
    return failure("Invalid ICO image: " + std::string(fault));
}

constexpr std::size_t directory_header_size = 6;
constexpr std::size_t entry_size = 16;
constexpr std::array<std::uint8_t, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Entry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;

    auto largeness() const { return std::tuple(std::uint64_t{width} * height, bits); }
};

// Does no bounds check of its own: decode_ico has already made sure that the whole directory lies
// inside the file. Entry 1, for example, starts at 6 + 16 = 22, so its data size is read at byte
// 30 and its data offset at byte 34.
Entry read_entry(std::span<const std::uint8_t> file, std::size_t index) {
    const std::size_t at = directory_header_size + index * entry_size;
    // A stored size of 0 means 256.
    return Entry{file[at] == 0 ? 256u : file[at], file[at + 1] == 0 ? 256u : file[at + 1],
                 load_le16(file, at + 6), load_le32(file, at + 8), load_le32(file, at + 12)};
}

}  // namespace

// The largest entry stands for the icon; of equal sizes, the deepest colour.
Result<Image> decode_ico(std::span<const std::uint8_t> file, const DecodeLimits& limits) {
    if (file.size() < directory_header_size) {
        return invalid("unexpected end of file in the header");
    }
    const std::uint16_t type = load_le16(file, 2);
    if (load_le16(file, 0) != 0 || (type != 1 && type != 2)) {
        return invalid("the header does not start an icon or cursor directory");
    }
    const std::uint16_t count = load_le16(file, 4);
    if (count == 0) {
        return invalid("the directory holds no images");
    }
    // Three entries need 6 + 48 = 54 bytes. Testing the whole directory once lets the loop below
    // read each entry unchecked.
    if (!range_inside(directory_header_size, std::size_t{count} * entry_size, file.size())) {
        return invalid("unexpected end of file in the directory");
    }
    Entry chosen = read_entry(file, 0);
    for (std::size_t i = 1; i < count; ++i) {
        const Entry entry = read_entry(file, i);
        // The comparison is strict, so the earliest entry stays chosen on a full tie.
        if (entry.largeness() > chosen.largeness()) {
            chosen = entry;
        }
    }
    // Only the chosen entry has to lie inside the file; a bad range in another entry does no harm.
    if (!range_inside(chosen.offset, chosen.size, file.size())) {
        return invalid("an image lies outside the file");
    }
    const auto data = file.subspan(chosen.offset, chosen.size);
    // The length test must come first, as std::equal reads eight bytes from the data whatever its
    // size.
    const bool is_png = data.size() >= png_signature.size() &&
                        std::equal(png_signature.begin(), png_signature.end(), data.begin());
    Result<Image> image = is_png ? decode_png(data, limits) : decode_icon_bitmap(data, limits);
    // The memory limit error is recognised by its exact text and passed on unchanged, so the two
    // must stay in step. Other errors gain the prefix, as in "Invalid ICO image: Invalid PNG
    // image: ...".
    if (!image && image.error() != "Memory limit exceeded") {
        return invalid(image.error());
    }
    return image;
}

}  // namespace lumiplot
