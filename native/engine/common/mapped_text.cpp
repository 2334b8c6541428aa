#include "engine/common/mapped_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/common/system_error.hpp"

namespace lumiplot {

namespace {

constexpr std::uintptr_t largest_folio = std::uintptr_t{2} << 20;
// A smaller text keeps its pages: giving them back took as long as the reading itself (a pass
// over a 9.4 MB drawing: 15 ms against 7.5 ms), and they stay in the file's cache either way.
constexpr std::size_t smallest_given_back = std::size_t{32} << 20;

std::uintptr_t page_size() {
    static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

MappedText::MappedText(MappedText&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)),
      skipped_(std::exchange(other.skipped_, 0)),
      length_(std::exchange(other.length_, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        unmap();
        start_ = std::exchange(other.start_, nullptr);
        skipped_ = std::exchange(other.skipped_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

MappedText::~MappedText() {
    unmap();
}

// Leaves skipped_ and length_ as they are: the callers either overwrite them at once or are
// destroying the object.
void MappedText::unmap() {
    if (start_ != nullptr) {
        ::munmap(const_cast<char*>(start_), skipped_ + length_);
        start_ = nullptr;
    }
}

Result<MappedText> MappedText::map(int fd, std::uint64_t offset, std::uint64_t length) {
    MappedText mapped;
    // mmap refuses a length of zero, so an empty range is an object without a mapping.
    if (length == 0) {
        return mapped;
    }
    // With 4096-byte pages, offset 10000 gives first_page 8192 and skipped 1808.
    const std::uint64_t first_page = offset / page_size() * page_size();
    const std::uint64_t skipped = offset - first_page;
    if (length > SIZE_MAX - skipped) {
        return failure("the text is too large to map");
    }
    void* start = ::mmap(nullptr, static_cast<std::size_t>(skipped + length), PROT_READ, MAP_SHARED,
                         fd, static_cast<off_t>(first_page));
    if (start == MAP_FAILED) {
        return failure(last_system_error_text());
    }
    mapped.start_ = static_cast<const char*>(start);
    mapped.skipped_ = static_cast<std::size_t>(skipped);
    mapped.length_ = static_cast<std::size_t>(length);
    return mapped;
}

void MappedText::give_back(std::string_view passed) const {
    if (start_ == nullptr || passed.empty() || length_ < smallest_given_back) {
        return;
    }
    // Never past the text: the range could be any caller's memory.
    const auto text_begin = reinterpret_cast<std::uintptr_t>(start_ + skipped_);
    const auto text_end = text_begin + length_;
    const auto passed_begin = reinterpret_cast<std::uintptr_t>(passed.data());
    const auto from =
        passed_begin > text_begin + largest_folio ? passed_begin - largest_folio : text_begin;
    const auto to =
        std::min(reinterpret_cast<std::uintptr_t>(passed.data()) + passed.size(), text_end);
    const auto begin = (from + page_size() - 1) / page_size() * page_size();
    const auto end = to / page_size() * page_size();
    if (end > begin) {
        // The mapping is shared and read-only: its pages stay in the file's cache.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

}  // namespace lumiplot
