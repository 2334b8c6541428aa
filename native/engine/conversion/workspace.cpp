#include "engine/conversion/workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/common/file_io.hpp"
#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"
#include "engine/tracer/child_process.hpp"

namespace lumiplot {

namespace {

struct Workspace {
    std::string parent;
    std::string directory;
    int lock = -1;  // held while the process lives; closed when the directory is removed
};

constexpr std::string_view name_prefix = "lumiplot-";
constexpr std::size_t unique_part_length = 6;  // mkdtemp's XXXXXX

// The process that made the directory of this name: "lumiplot-PID-XXXXXX".
std::optional<pid_t> creator_of(std::string_view name) {
    if (!name.starts_with(name_prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(name_prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    const std::string_view rest(end, name.data() + name.size());
    if (error != std::errc{} || pid <= 0 || end == name.data() ||
        rest.size() != unique_part_length + 1 || rest.front() != '-') {
        return std::nullopt;
    }
    const auto made_by_mkdtemp = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!std::ranges::all_of(rest.substr(1), made_by_mkdtemp)) {
        return std::nullopt;
    }
    return pid;
}

// A process that has died but is not yet reaped (its parent is slow, or an init that never
// reaps) still has its number, yet it runs no more and holds no file.
bool is_zombie(pid_t pid) {
    const UniqueFd stat(
        ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 512> text{};
    const ssize_t count = stat.valid() ? ::read(stat.get(), text.data(), text.size()) : -1;
    if (count <= 0) {
        return false;
    }
    const std::string_view line(text.data(), static_cast<std::size_t>(count));
    const std::size_t name_end = line.rfind(')');
    return name_end != std::string_view::npos && name_end + 2 < line.size() &&
           line[name_end + 2] == 'Z';
}

bool process_runs(pid_t pid) {
    return (::kill(pid, 0) == 0 || errno == EPERM) && !is_zombie(pid);
}

// The names directly inside the directory, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> names_inside(int directory) {
    const int listing_fd = ::dup(directory);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

bool is_layer_file_name(std::string_view name) {
    for (std::size_t layer = 0; layer < most_layers; ++layer) {
        if (name == layer_raster_file_name(layer) || name == layer_svg_file_name(layer)) {
            return true;
        }
    }
    return false;
}

// Removes the directory when it is a private one of this user, no process holds its lock, and
// it holds nothing but the files a conversion leaves.
void remove_if_abandoned(int parent, const std::string& name) {
    const UniqueFd directory(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!directory.valid() || ::fstat(directory.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0 ||
        ::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    const auto names = names_inside(directory.get());
    if (!names || !std::ranges::all_of(*names, [](const std::string& inside) {
            return inside == raster_file_name || inside == svg_file_name ||
                   inside == pasted_image_file_name || is_layer_file_name(inside);
        })) {
        return;
    }
    for (const std::string& inside : *names) {
        ::unlinkat(directory.get(), inside.c_str(), 0);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Still our private directory? A long-running process may see its directory removed by a
// temporary-file cleaner, or replaced by something else.
bool still_private(const std::string& directory) {
    struct stat status {};
    return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

class WorkspacePool {
  public:
    Result<std::string> take() {
        const std::string parent = temporary_directory();
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return failure("the process is ending");
        }
        for (auto free = free_.begin(); free != free_.end(); ++free) {
            if (free->parent == parent && still_private(free->directory)) {
                std::string directory = std::move(free->directory);
                free_.erase(free);
                return directory;
            }
        }
        return create(parent);
    }

    // A directory of its own for pasted images, which no conversion is lent.
    Result<std::string> set_aside() {
        const std::string parent = temporary_directory();
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return failure("the process is ending");
        }
        if (!aside_ || aside_->parent != parent || !still_private(aside_->directory)) {
            LUMIPLOT_CHECK(create(parent));
            aside_ = created_.back();
        }
        return aside_->directory;
    }

    bool holds(std::string_view directory) {
        const std::lock_guard lock(mutex_);
        return std::ranges::any_of(created_, [directory](const Workspace& workspace) {
            return workspace.directory == directory;
        });
    }

    void give_back(std::string directory) {
        const std::lock_guard lock(mutex_);
        for (const Workspace& workspace : created_) {
            if (workspace.directory == directory) {
                free_.push_back(workspace);
            }
        }
    }

    // For good: a conversion still under way fails from here on instead of making another.
    void remove_all() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (const Workspace& workspace : created_) {
            remove_directory(workspace.directory);
            if (workspace.lock >= 0) {
                ::close(workspace.lock);
            }
        }
        created_.clear();
        free_.clear();
        aside_.reset();
    }

  private:
    // Named after this process, so that once it is gone a later start can tell the directory
    // is abandoned; the lock tells the same across process namespaces.
    Result<std::string> create(const std::string& parent) {
        std::string pattern =
            join_path(parent, std::string(name_prefix) + std::to_string(::getpid()) + "-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            return failure(last_system_error_text());
        }
        const int held = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held >= 0) {
            ::flock(held, LOCK_EX | LOCK_NB);
        }
        created_.push_back({parent, pattern, held});
        return pattern;
    }

    // A conversion still under way may create its BMP between the unlinks and the rmdir; it
    // makes at most one file once the tracers are ended, so a second round is enough and a
    // third is to spare.
    static void remove_directory(const std::string& directory) {
        for (int round = 0; round < 3; ++round) {
            ::unlink(join_path(directory, raster_file_name).c_str());
            ::unlink(join_path(directory, svg_file_name).c_str());
            ::unlink(join_path(directory, pasted_image_file_name).c_str());
            for (std::size_t layer = 0; layer < most_layers; ++layer) {
                ::unlink(join_path(directory, layer_raster_file_name(layer)).c_str());
                ::unlink(join_path(directory, layer_svg_file_name(layer)).c_str());
            }
            if (::rmdir(directory.c_str()) == 0 || errno != ENOTEMPTY) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Workspace> created_;
    std::vector<Workspace> free_;
    std::optional<Workspace> aside_;
    bool closed_ = false;
};

void remove_at_exit() {
    remove_workspaces();
}

// Never destroyed: a conversion may still run on a detached thread while the process exits.
// Both ways of ending normally remove the directories: exit, and quick_exit for a process
// that must not run static destructors under such threads.
WorkspacePool& pool() {
    static WorkspacePool* const instance = [] {
        auto* created = new WorkspacePool;
        std::atexit(remove_at_exit);
        std::at_quick_exit(remove_at_exit);
        return created;
    }();
    return *instance;
}

}  // namespace

WorkspaceLease& WorkspaceLease::operator=(WorkspaceLease&& other) noexcept {
    if (this != &other) {
        give_back();
        directory_ = std::move(other.directory_);
        other.directory_.clear();
    }
    return *this;
}

void WorkspaceLease::give_back() {
    if (!directory_.empty()) {
        pool().give_back(std::move(directory_));
        directory_.clear();
    }
}

Result<WorkspaceLease> lease_workspace() {
    return WorkspaceLease(LUMIPLOT_TRY(pool().take()));
}

Result<std::string> pasted_image_path() {
    return join_path(LUMIPLOT_TRY(pool().set_aside()), pasted_image_file_name);
}

bool in_private_directory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && pool().holds(std::string_view(path).substr(0, slash));
}

void remove_stale_workspaces() {
    const UniqueFd parent(
        ::open(temporary_directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return;
    }
    for (const std::string& name :
         names_inside(parent.get()).value_or(std::vector<std::string>{})) {
        const auto creator = creator_of(name);
        if (creator && *creator != ::getpid() && !process_runs(*creator)) {
            remove_if_abandoned(parent.get(), name);
        }
    }
}

void remove_workspaces() {
    // A running tracer may still be writing into a directory: it goes first.
    end_running_children();
    pool().remove_all();
}

std::string layer_raster_file_name(std::size_t layer) {
    return "lumiplot-layer-" + std::to_string(layer) + ".bmp";
}

std::string layer_svg_file_name(std::size_t layer) {
    return "lumiplot-layer-" + std::to_string(layer) + ".svg";
}

}  // namespace lumiplot
