#pragma once

#include <cstdint>
#include <string_view>

#include "engine/common/result.hpp"

namespace lumiplot {

// A range of a file's bytes mapped for reading, whose pages a reader gives back as it passes
// them: the text of a drawing can be tens of megabytes, and read this way it is never resident
// in the process all at once. A page given back and read again comes back from the file. Only
// a text of 32 MiB or more gives its pages back; a smaller one is read faster kept whole.
class MappedText {
  public:
    MappedText() = default;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    ~MappedText();

    // The file's bytes from offset on, length of them; fails with the system's words.
    static Result<MappedText> map(int fd, std::uint64_t offset, std::uint64_t length);

    std::string_view text() const { return {start_ + skipped_, length_}; }
    // Gives back the pages that lie wholly inside this part of the text, and those of the text
    // up to 2 MiB before it: reading a page may have mapped the whole large folio around it
    // (as Linux 6.18 does), pages given back before among them.
    void give_back(std::string_view passed) const;

  private:
    void unmap();

    const char* start_ = nullptr;  // page-aligned
    std::size_t skipped_ = 0;      // from the page boundary to the text
    std::size_t length_ = 0;
};

}  // namespace lumiplot
