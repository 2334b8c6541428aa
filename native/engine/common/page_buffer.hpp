#pragma once

#include <cstddef>

#include "engine/common/result.hpp"

namespace lumiplot {

// Zero-filled memory straight from the kernel, asked to be backed by huge pages: on a fresh
// buffer of megabytes the 4 KiB page faults of the first touch cost more than the work done in
// it. Released when destroyed.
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

}  // namespace lumiplot
