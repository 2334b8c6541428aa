// The whole way from a file to an image: the input is an extension, a NUL byte and the file's
// contents, written to "image.EXTENSION" and read back by read_image, so that the extension
// is folded, looked up and refused as the application does it, and every decoder is reached.
#include "engine/decode/read_image.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace {

std::string make_private_directory() {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") +
                          "/lumiplot-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

const std::string& private_directory() {
    static const std::string directory = make_private_directory();
    static const int removed_at_exit = std::atexit([] { ::rmdir(directory.c_str()); });
    (void)removed_at_exit;
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const auto* nul = static_cast<const char*>(std::memchr(text, '\0', size));
    if (nul == nullptr) {
        return -1;
    }
    const std::string_view extension(text, nul - text);
    // The extension must stay within one file name of the private directory.
    if (extension.find('/') != std::string_view::npos || extension.size() > 200) {
        return -1;
    }
    const std::string path = private_directory() + "/image." + std::string(extension);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(nul + 1, static_cast<std::streamsize>(size - (nul + 1 - text)));
        if (!file) {
            std::abort();
        }
    }
    lumiplot::fuzz::check_decoded(lumiplot::read_image(path, lumiplot::fuzz::limits));
    ::unlink(path.c_str());
    return 0;
}
