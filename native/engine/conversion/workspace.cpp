#include "engine/conversion/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"

namespace lumiplot {

namespace {

struct Workspace {
    std::string parent;
    std::string directory;
};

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
        for (auto free = free_.begin(); free != free_.end(); ++free) {
            if (free->parent == parent && still_private(free->directory)) {
                std::string directory = std::move(free->directory);
                free_.erase(free);
                return directory;
            }
        }
        std::string pattern = join_path(parent, "lumiplot-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            return failure(last_system_error_text());
        }
        created_.push_back({parent, pattern});
        return pattern;
    }

    void give_back(std::string directory) {
        const std::lock_guard lock(mutex_);
        for (const Workspace& workspace : created_) {
            if (workspace.directory == directory) {
                free_.push_back(workspace);
            }
        }
    }

    void remove_all() {
        const std::lock_guard lock(mutex_);
        for (const Workspace& workspace : created_) {
            ::unlink(join_path(workspace.directory, raster_file_name).c_str());
            ::unlink(join_path(workspace.directory, svg_file_name).c_str());
            ::rmdir(workspace.directory.c_str());
        }
        created_.clear();
        free_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<Workspace> created_;
    std::vector<Workspace> free_;
};

// Never destroyed: a conversion may still run on a detached thread while the process exits.
WorkspacePool& pool() {
    static WorkspacePool* const instance = [] {
        auto* created = new WorkspacePool;
        std::atexit([] { pool().remove_all(); });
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

}  // namespace lumiplot
