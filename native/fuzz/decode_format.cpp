// One decoder written by hand, on arbitrary bytes, reached through the extension table as the
// application reaches it. CMakeLists.txt builds this file once per format.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumiplot::ImageFormat* const format =
        lumiplot::format_for_extension(LUMIPLOT_FUZZ_EXTENSION);
    lumiplot::fuzz::check_decoded(format->decode({data, size}, lumiplot::fuzz::limits));
    return 0;
}
