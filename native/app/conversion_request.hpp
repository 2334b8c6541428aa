#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/conversion/trace_options.hpp"

namespace lumiplot {

// The page's list (numbered anew for every list) and an image's place in it.
struct ListedImage {
    std::int64_t list = 0;
    std::int64_t item = 0;
    bool operator==(const ListedImage&) const = default;
};

// One conversion the page asks for, read once from its call: the image, whether the page takes
// a summary of the drawing in place of its text, and for an image of a list its place and the
// list's size, which its share of the memory follows.
struct ConversionRequest {
    enum class Reply { text, summary };

    // The file's own bytes, as the page's text of it stands for them.
    std::string path;
    Reply reply = Reply::text;
    std::optional<ListedImage> listed;
    std::uint64_t list_size = 0;
    TraceOptions options;
};

}  // namespace lumiplot
