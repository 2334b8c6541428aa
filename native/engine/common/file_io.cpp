/*
 * Reads and writes whole files through descriptors that UniqueFd owns. A whole-file read opens the
 * path, checks on the open descriptor that it is a regular file, takes its size and fills one
 * buffer through read_at. replace_file resolves links, writes and flushes a new sibling, renames
 * it over the target and then syncs the directory; the order matters, since the target keeps its
 * old contents until the rename. The read and write loops carry on after partial transfers and
 * interrupted calls.
 */
#include "engine/common/file_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <type_traits>

#include "engine/common/system_error.hpp"

namespace lumiplot {

// The descriptor held so far is closed first; without the self check, moving an object onto itself
// would close the one it has to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership: the destructor then closes nothing, and the caller has to close what it
// gets.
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

// Below this a buffer's pages are not worth a call of their own.
constexpr std::size_t prefaulted_size = std::size_t{1} << 20;

// Asks the kernel for all of a fresh buffer's pages in one call before a read fills it, in
// place of a fault for every page as the read reaches it: a 58 MB drawing was read in 170 ms
// one fault at a time and in 95 ms so, on a virtual machine whose host backs its memory
// lazily. Best effort: a kernel without MADV_POPULATE_WRITE (before 5.14) faults as before.
void prefault(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (size < prefaulted_size) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the buffer are asked for, the start rounded up and the end down:
    // with 4096-byte pages, 2000000 bytes at address 5000 give the range 8192 to 2002944.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

template <class Bytes>
Result<Bytes> read_to_end(int fd, std::size_t size_hint) {
    Bytes contents;
    // Declared out here so that a read error outlives the lambda below, which can hand back only a
    // length, 0 on failure.
    Result<std::size_t> filled = 0;
    try {
        if constexpr (std::is_same_v<Bytes, std::string>) {
            // Not filled with zeros first: a drawing can be hundreds of megabytes.
            contents.resize_and_overwrite(size_hint, [&](char* data, std::size_t size) {
                prefault(data, size);
                filled = read_at(fd, data, size, 0);
                return filled ? *filled : 0;
            });
        } else {
            // Reserved before it is resized, so that the pages are already there when resize fills
            // them with zeros.
            contents.reserve(size_hint);
            prefault(contents.data(), size_hint);
            contents.resize(size_hint);
            filled = read_at(fd, contents.data(), contents.size(), 0);
        }
    } catch (const std::bad_alloc&) {
        return failure("Memory limit exceeded");
    }
    if (!filled) {
        return failure(filled.error());
    }
    // A file that shrank after its size was taken gives a shorter result; one that grew is read
    // only up to size_hint.
    contents.resize(*filled);
    return contents;
}

// The file a path names once its symbolic links are followed; the path itself when it names
// nothing yet.
std::string final_target(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// "a.svg" gives ".", "/a.svg" gives "/" and "/x/a.svg" gives "/x".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, named after it; created with 0666 before the umask, as the
// target would be.
Result<std::pair<std::string, UniqueFd>> create_sibling(const std::string& target) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".partial-" + std::to_string(entropy() % 1000000);
        // O_EXCL makes the open fail on a name already taken, so no existing file is written into;
        // only that failure is worth another random name.
        UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.valid()) {
            return std::pair{std::move(name), std::move(file)};
        }
        if (errno != EEXIST) {
            return failure(last_system_error_text());
        }
    }
    return failure(system_error_text(EEXIST));
}

Status write_and_flush(int fd, std::initializer_list<std::span<const std::uint8_t>> pieces,
                       const struct stat* old) {
    for (const auto piece : pieces) {
        LUMIPLOT_CHECK(write_all(fd, piece));
    }
    // The umask may have cut the new file's mode, and writing can clear set-user-ID bits, so the
    // old mode is set after the pieces and before the flush. The mask drops the file type bits.
    if (old != nullptr && ::fchmod(fd, old->st_mode & 07777) != 0) {
        return failure(last_system_error_text());
    }
    if (::fsync(fd) != 0) {
        return failure(last_system_error_text());
    }
    return {};
}

// Makes the rename itself last through a crash; a directory that cannot be synced (some file
// systems refuse) has still been written.
void flush_directory(const std::string& directory) {
    const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
}

}  // namespace

Status replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    // The braces choose the overload that takes pieces; without them this function would call
    // itself without end.
    return replace_file(path, {bytes});
}

Status replace_file(const std::string& path,
                    std::initializer_list<std::span<const std::uint8_t>> pieces) {
    const std::string target = final_target(path);
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        return failure(S_ISDIR(old.st_mode) ? system_error_text(EISDIR)
                                            : std::string(not_a_regular_file));
    }
    auto [partial, file] = LUMIPLOT_TRY(create_sibling(target));
    Status written = write_and_flush(file.get(), pieces, replacing ? &old : nullptr);
    // release() comes first so that the destructor does not close the same descriptor again. A
    // failed close counts as a failed write and stops the rename.
    if (written && ::close(file.release()) != 0) {
        written = failure(last_system_error_text());
    }
    if (written && ::rename(partial.c_str(), target.c_str()) != 0) {
        written = failure(last_system_error_text());
    }
    // The error text is already held in written, so unlink may change errno. After a failed write
    // the descriptor is still open here and is closed on return.
    if (!written) {
        ::unlink(partial.c_str());
        return written;
    }
    flush_directory(directory_of(target));
    return {};
}

Result<UniqueFd> open_regular_file(const std::string& path) {
    // With O_NONBLOCK, opening a pipe that has no writer returns at once instead of waiting, and
    // the type check below can refuse it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        return failure(last_system_error_text());
    }
    struct stat status {};
    // Asked of the descriptor, not the path, so the file checked is the one that will be read even
    // if the path is renamed meanwhile.
    if (::fstat(file.get(), &status) != 0) {
        return failure(last_system_error_text());
    }
    if (S_ISDIR(status.st_mode)) {
        return failure(system_error_text(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(std::string(not_a_regular_file));
    }
    return file;
}

Result<std::uint64_t> file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return failure(last_system_error_text());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

namespace {

template <class Bytes>
Result<Bytes> read_regular(const std::string& path) {
    const UniqueFd file = LUMIPLOT_TRY(open_regular_file(path));
    const std::uint64_t size = LUMIPLOT_TRY(file_size(file.get()));
    return read_to_end<Bytes>(file.get(), static_cast<std::size_t>(size));
}

}  // namespace

// Loops because pread may return less than asked for; a count of 0 is the end of the file. With
// size 10 and 6 bytes left, it returns 6. The descriptor's own position does not move.
Result<std::size_t> read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::pread(fd, static_cast<char*>(data) + filled, size - filled,
                                      static_cast<off_t>(offset + filled));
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
    return filled;
}

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
    return read_regular<std::vector<std::uint8_t>>(path);
}

Result<std::string> read_regular_text_file(const std::string& path) {
    return read_regular<std::string>(path);
}

// An existing file is emptied as soon as it is opened, so a later write failure loses its old
// contents, unlike replace_file. A symbolic link as the last component is an error.
Result<UniqueFd> create_output_file(const std::string& path) {
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.valid()) {
        return failure(last_system_error_text());
    }
    return file;
}

// Writes from the descriptor's current position, dropping from the span what each call took. On
// failure the bytes already written stay in the file.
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
        // Moves on together with the span, so that the rest lands right after what was written;
        // pwrite leaves the descriptor's position alone.
        offset += static_cast<std::uint64_t>(count);
    }
    return {};
}

}  // namespace lumiplot
