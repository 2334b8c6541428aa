#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/file_io.hpp"
#include "engine/common/result.hpp"

namespace lumiplot {

// A drawing's text waiting in a file that has no name (gone with the process however it ends):
// the file's bytes from offset on, length of them. A window keeps a drawing of tens of
// megabytes so, out of its own memory, and reads it when it is asked for.
struct DrawingFile {
    UniqueFd file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The whole text; fails with the system's words, or on running out of memory.
Result<std::string> read_drawing_text(const DrawingFile& drawing);

// A new file with no name holding the text: in the temporary directory, or in memory where that
// directory takes no such file.
Result<DrawingFile> nameless_drawing_file(std::string_view text);

}  // namespace lumiplot
