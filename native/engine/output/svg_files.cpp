#include "engine/output/svg_files.hpp"

#include <unistd.h>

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

// One partial file: removed, unless renamed into place, on every way out of the write.
class PartialFile {
  public:
    PartialFile(std::string path, PartialFileWatch* watch)
        : path_(std::move(path)), watch_(watch) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (created_ && !renamed_) {
            ::unlink(path_.c_str());
        }
        if (watch_ != nullptr) {
            watch_->ended(path_);
        }
    }

    const std::string& path() const { return path_; }
    void created() { created_ = true; }
    void renamed() { renamed_ = true; }

  private:
    std::string path_;
    PartialFileWatch* watch_;
    bool created_ = false;  // a file of that name that this write did not make stays
    bool renamed_ = false;
};

Result<UniqueFd> create_watched(const std::string& path, PartialFileWatch* watch) {
    auto created = create_output_file(path);
    if (watch != nullptr) {
        watch->created();
    }
    return created;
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
    const std::string partial_path = path + ".partial";
    if (watch != nullptr && !watch->creating(partial_path)) {
        return failure("stopped");
    }
    PartialFile partial(partial_path, watch);
    {
        UniqueFd file = LUMIPLOT_TRY(create_watched(partial.path(), watch));
        partial.created();
        LUMIPLOT_CHECK(write_contents(file.get(), svg));
        if (::close(file.release()) != 0) {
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
