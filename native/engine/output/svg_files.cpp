#include "engine/output/svg_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"

namespace lumiplot {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One partial file: removed, unless renamed into place, on every way out of the write; a file
// of that name that this write did not make is never removed.
class PartialFile {
  public:
    PartialFile(std::string path, PartialFileWatch* watch)
        : path_(std::move(path)), watch_(watch) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (made_ && !renamed_) {
            ::unlink(path_.c_str());
        }
        if (watch_ != nullptr) {
            watch_->ended(path_);
        }
    }

    const std::string& path() const { return path_; }
    void made() { made_ = true; }
    void renamed() { renamed_ = true; }

  private:
    std::string path_;
    PartialFileWatch* watch_;
    bool made_ = false;
    bool renamed_ = false;
};

// What a name is, where it is not a regular file, in the words of a message.
std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a device";
}

std::string not_regular(const std::string& path, mode_t mode) {
    return path + " is " + std::string(kind_of(mode)) + ", not a regular file";
}

struct OpenedPartial {
    UniqueFd file;
    bool made;
};

// A regular file of the partial's name, alone under it, is what a write that never finished
// left: it is emptied and written anew. Anything else is left as it is: a pipe would hold the
// open for ever, a link or a second name would lead the bytes into another file.
Result<OpenedPartial> take_over_leftover(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return failure(last_system_error_text());
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(not_regular(path, status.st_mode));
    }
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return failure(last_system_error_text());
    }
    if (::fstat(file.get(), &status) != 0) {
        return failure(last_system_error_text());
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(not_regular(path, status.st_mode));
    }
    if (status.st_nlink != 1) {
        return failure(path + " has other names, so it is not taken for a partial drawing");
    }
    if (::ftruncate(file.get(), 0) != 0) {
        return failure(last_system_error_text());
    }
    return OpenedPartial{std::move(file), false};
}

Result<OpenedPartial> open_partial(const std::string& path) {
    UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (made.valid()) {
        return OpenedPartial{std::move(made), true};
    }
    if (errno != EEXIST) {
        return failure(last_system_error_text());
    }
    return take_over_leftover(path);
}

Result<OpenedPartial> open_watched(const std::string& path, PartialFileWatch* watch) {
    auto opened = open_partial(path);
    if (watch != nullptr) {
        watch->created(path, opened && opened->made);
    }
    return opened;
}

// The rename replaces a regular file or a symbolic link (never followed); a directory refuses
// it by itself. A pipe, a socket or a device is not a drawing to replace.
Status check_replaceable(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) ||
        S_ISDIR(status.st_mode)) {
        return {};
    }
    return failure(not_regular(path, status.st_mode));
}

// Flushed before the rename, so that a crash after it never shows an empty file in place of
// the one that was there.
Status write_contents(int fd, std::string_view svg) {
    LUMIPLOT_CHECK(write_all(fd, bytes_of(svg)));
    LUMIPLOT_CHECK(write_all(fd, bytes_of(svg_file_ending)));
    if (::fsync(fd) != 0) {
        return failure(last_system_error_text());
    }
    return {};
}

}  // namespace

std::string svg_file_name_for(const std::string& image_path) {
    std::string name = std::filesystem::path(image_path).filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension: ".scan" becomes ".scan.svg",
    // while "a.tar.gz" loses just its last part and becomes "a.tar.svg".
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name + ".svg";
}

std::vector<PlannedSvgFile> plan_svg_files(std::span<const std::string> images,
                                           const std::string& folder) {
    std::vector<PlannedSvgFile> files;
    std::map<std::string, std::string> claimed;
    for (const std::string& image : images) {
        PlannedSvgFile file{image, join_path(folder, svg_file_name_for(image)), {}};
        // emplace leaves an existing claim alone, so with x.png, x.jpg and x.gif the last two both
        // name x.png as their conflict.
        const auto [existing, inserted] = claimed.emplace(file.path, image);
        if (!inserted) {
            file.conflict = existing->second;
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::string conflict_message(const PlannedSvgFile& file) {
    return file.path + " is already the tracing of " + file.conflict;
}

Status write_svg_file(const std::string& path, std::string_view svg, PartialFileWatch* watch) {
    LUMIPLOT_CHECK(check_replaceable(path));
    const std::string partial_path = path + ".partial";
    if (watch != nullptr && !watch->creating(partial_path)) {
        return failure("stopped");
    }
    PartialFile partial(partial_path, watch);
    {
        OpenedPartial opened = LUMIPLOT_TRY(open_watched(partial.path(), watch));
        if (opened.made) {
            partial.made();
        }
        LUMIPLOT_CHECK(write_contents(opened.file.get(), svg));
        if (::close(opened.file.release()) != 0) {
            return failure(last_system_error_text());
        }
    }
    if (std::rename(partial.path().c_str(), path.c_str()) != 0) {
        return failure(last_system_error_text());
    }
    partial.renamed();
    return {};
}

Status replace_svg_file(const std::string& path, std::string_view svg) {
    return replace_file(path, {bytes_of(svg), bytes_of(svg_file_ending)});
}

}  // namespace lumiplot
