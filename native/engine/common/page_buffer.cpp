/*
 * Hands out anonymous memory in whole 2 MiB blocks aligned to 2 MiB, and wraps it in an owner that
 * unmaps it. Only the requested size is kept; the mapped size is derived from it again on release,
 * so both ends must round alike.
 */
#include "engine/common/page_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace lumiplot {

namespace {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

std::size_t mapped_size(std::size_t bytes) {
    return (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
}

}  // namespace

void* map_pages(std::size_t bytes) {
    // The upper limit leaves room for both the rounding up and the extra block, so neither sum
    // below can overflow.
    if (bytes == 0 || bytes > SIZE_MAX - 2 * huge_page_size) {
        return nullptr;
    }
    const std::size_t size = mapped_size(bytes);
    // Huge pages only back whole aligned 2 MiB blocks: map one block more and trim to them.
    void* mapped = ::mmap(nullptr, size + huge_page_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // For 3 MiB, size is 4 MiB and 6 MiB are mapped; if they start at address 5 MiB, aligned is 6
    // MiB, and 1 MiB is cut off at each end.
    const std::uintptr_t aligned = (start + huge_page_size - 1) / huge_page_size * huge_page_size;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    if (const std::size_t tail = start + huge_page_size - aligned; tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* data = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the memory still works, just with more faults.
    ::madvise(data, size, MADV_HUGEPAGE);
    return data;
}

// Needs the same byte count that map_pages was given, or one that rounds to the same number of
// blocks.
void unmap_pages(void* data, std::size_t bytes) {
    if (data != nullptr) {
        ::munmap(data, mapped_size(bytes));
    }
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        unmap_pages(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() {
    unmap_pages(data_, size_);
}

Result<PageBuffer> PageBuffer::allocate(std::size_t bytes) {
    PageBuffer buffer;
    if (bytes == 0) {
        return buffer;
    }
    buffer.data_ = map_pages(bytes);
    if (buffer.data_ == nullptr) {
        return failure("out of memory: " + std::to_string(bytes) + " bytes could not be allocated");
    }
    buffer.size_ = bytes;
    return buffer;
}

}  // namespace lumiplot
