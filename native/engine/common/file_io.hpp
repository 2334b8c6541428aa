#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/result.hpp"

namespace lumiplot {

// Owns a file descriptor and closes it.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// Why a pipe, a device or a socket is not read: reading one could block for ever.
inline constexpr std::string_view not_a_regular_file = "not a regular file";

// Opens the file for reading; directories and other non-regular files are refused, with the
// messages below.
Result<UniqueFd> open_regular_file(const std::string& path);
Result<std::uint64_t> file_size(int fd);

// Up to size bytes from the offset on, fewer where the file ends first.
Result<std::size_t> read_at(int fd, void* data, std::size_t size, std::uint64_t offset);

// The whole file. Directories and other non-regular files are refused. Failures are system
// errors ("... (os error N)"), or not_a_regular_file.
Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path);
// The same into a string, for text that is kept as text: no second copy.
Result<std::string> read_regular_text_file(const std::string& path);

// Creates or truncates the file for writing (mode 0666 before the umask) without following a
// symbolic link in the last component.
Result<UniqueFd> create_output_file(const std::string& path);

// Replaces the file's contents so that nothing is lost on any failure: the bytes go into a new
// file beside it, are flushed to the disk, and only then renamed over the old one, whose mode
// the new file keeps. A symbolic link is followed, so the file it names is replaced. A failure
// leaves the old file as it was and no new file behind.
Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes);
// The same, of bytes given in pieces, written one after the other.
Status replace_file(const std::string& path,
                    std::initializer_list<std::span<const std::uint8_t>> pieces);

Status write_all(int fd, std::span<const std::uint8_t> bytes);
Status write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

}  // namespace lumiplot
