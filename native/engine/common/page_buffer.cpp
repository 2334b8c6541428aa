#include "engine/common/page_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace lumiplot {

namespace {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        this->~PageBuffer();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

Result<PageBuffer> PageBuffer::allocate(std::size_t bytes) {
    PageBuffer buffer;
    if (bytes == 0) {
        return buffer;
    }
    if (bytes > SIZE_MAX - huge_page_size) {
        return failure("out of memory: " + std::to_string(bytes) + " bytes could not be allocated");
    }
    const std::size_t size = (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
    // Huge pages only back whole aligned 2 MiB blocks: map one block more and trim to them.
    void* mapped = ::mmap(nullptr, size + huge_page_size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return failure("out of memory: " + std::to_string(bytes) + " bytes could not be allocated");
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page_size - 1) / huge_page_size * huge_page_size;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    if (const std::size_t tail = start + huge_page_size - aligned; tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* data = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the buffer still works, just with more faults.
    ::madvise(data, size, MADV_HUGEPAGE);
    buffer.data_ = data;
    buffer.size_ = size;
    return buffer;
}

}  // namespace lumiplot
