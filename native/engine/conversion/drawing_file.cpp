/*
 * Keeps a drawing's text in a nameless file and reads it back whole. Writing tries the temporary
 * directory first and starts over in memory if opening or writing there fails. Reading goes by the
 * offset and length in the DrawingFile, so the text may be just part of its file.
 */
#include "engine/conversion/drawing_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <new>
#include <span>
#include <stdexcept>

#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"

namespace lumiplot {

Result<std::string> read_drawing_text(const DrawingFile& drawing) {
    std::string text;
    try {
        text.resize(drawing.length);
    } catch (const std::bad_alloc&) {
        return failure("out of memory while reading the drawing");
    } catch (const std::length_error&) {
        return failure("out of memory while reading the drawing");
    }
    const std::size_t read =
        LUMIPLOT_TRY(read_at(drawing.file.get(), text.data(), text.size(), drawing.offset));
    if (read != text.size()) {
        return failure("the drawing's file ends early");
    }
    return text;
}

namespace {

Result<DrawingFile> written_into(UniqueFd file, std::string_view text) {
    if (!file.valid()) {
        // errno is still the one set by the open or memfd_create in the caller's argument; a
        // system call placed before this could overwrite it.
        return failure(last_system_error_text());
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    LUMIPLOT_CHECK(write_all(file.get(), bytes));
    return DrawingFile{std::move(file), 0, text.size()};
}

}  // namespace

Result<DrawingFile> nameless_drawing_file(std::string_view text) {
    auto on_disk = written_into(
        UniqueFd(::open(temporary_directory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)),
        text);
    // The first failure's message is dropped here: the caller hears only of the second attempt.
    if (on_disk) {
        return on_disk;
    }
    // A full disk, or a file system without nameless files.
    return written_into(UniqueFd(::memfd_create("lumiplot-drawing", MFD_CLOEXEC)), text);
}

}  // namespace lumiplot
