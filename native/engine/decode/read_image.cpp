/*
 * Loads the whole file before looking at its name, then lets the lower-cased extension pick the
 * decoder that receives the bytes and limits.
 */
#include "engine/decode/read_image.hpp"

#include <utf8cpp/utf8.h>

#include <vector>

#include "engine/common/ascii.hpp"
#include "engine/common/file_io.hpp"

namespace lumiplot {

std::string image_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot in a directory name does not count: "plots.d/image" has its dot at 7 and name_start at
    // 8. Equality covers names like ".png".
    if (dot == std::string::npos || dot <= name_start) {
        return {};
    }
    return path.substr(dot + 1);
}

Result<Image> read_image(const std::string& path, const DecodeLimits& limits) {
    const std::vector<std::uint8_t> contents = LUMIPLOT_TRY(read_regular_file(path));
    const std::string extension = image_extension(path);
    // Bytes that are not valid UTF-8 stop here, before the extension is quoted in the message
    // below.
    if (extension.empty() || !utf8::is_valid(extension.begin(), extension.end())) {
        return failure("The image format could not be determined");
    }
    const ImageFormat* format = format_for_extension(ascii_lower_case(extension));
    if (format == nullptr) {
        return failure("The file extension ." + extension +
                       " was not recognized as an image format");
    }
    // Said here once: each decoder's own words for no bytes at all mean little to a user.
    if (contents.empty()) {
        return failure("the file is empty");
    }
    return format->decode(contents, limits);
}

}  // namespace lumiplot
