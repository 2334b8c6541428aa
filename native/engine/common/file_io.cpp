#include "engine/common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "engine/common/system_error.hpp"

namespace lumiplot {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

Result<std::vector<std::uint8_t>> read_to_end(int fd, std::size_t size_hint) {
    std::vector<std::uint8_t> contents;
    try {
        contents.resize(size_hint);
    } catch (const std::bad_alloc&) {
        return failure("Memory limit exceeded");
    }
    std::size_t filled = 0;
    while (filled < contents.size()) {
        const ssize_t count = ::read(fd, contents.data() + filled, contents.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return failure(last_system_error_text());
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    contents.resize(filled);
    return contents;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        return failure(last_system_error_text());
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return failure(last_system_error_text());
    }
    if (S_ISDIR(status.st_mode)) {
        return failure(system_error_text(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return failure("not a regular file");
    }
    return read_to_end(file.get(), static_cast<std::size_t>(status.st_size));
}

Result<UniqueFd> create_output_file(const std::string& path) {
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.valid()) {
        return failure(last_system_error_text());
    }
    return file;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return failure(last_system_error_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return failure(last_system_error_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
    return {};
}

}  // namespace lumiplot
