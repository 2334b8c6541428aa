#pragma once

#include <cstddef>
#include <new>

#include "engine/common/result.hpp"

namespace lumiplot {

// Zero-filled memory straight from the kernel, asked to be backed by huge pages: on a fresh
// buffer of megabytes the 4 KiB page faults of the first touch cost more than the work done in
// it. Null when the memory cannot be had.
void* map_pages(std::size_t bytes);
void unmap_pages(void* data, std::size_t bytes);

// Buffers at least this large come from map_pages; smaller ones from the heap.
inline constexpr std::size_t mapped_buffer_threshold = std::size_t{1} << 20;

// A map_pages buffer, released when destroyed.
class PageBuffer {
  public:
    PageBuffer() = default;
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    // Running out of memory is a message, not an exception.
    static Result<PageBuffer> allocate(std::size_t bytes);

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// For containers of pixels: large ones in huge pages, small ones on the heap.
template <class T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mapped_buffer_threshold) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* data = map_pages(bytes);
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(data);
    }

    void deallocate(T* data, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mapped_buffer_threshold) {
            ::operator delete(data);
        } else {
            unmap_pages(data, bytes);
        }
    }

    template <class U>
    bool operator==(const PageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace lumiplot
