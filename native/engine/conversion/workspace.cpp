#include "engine/conversion/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"
#include "engine/tracer/child_process.hpp"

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

    // For good: a conversion still under way fails from here on instead of making another.
    void remove_all() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (const Workspace& workspace : created_) {
            remove_directory(workspace.directory);
        }
        created_.clear();
        free_.clear();
    }

  private:
    // A conversion still under way may create its BMP between the unlinks and the rmdir; it
    // makes at most one file once the tracers are ended, so a second round is enough.
    static void remove_directory(const std::string& directory) {
        for (int round = 0; round < 3; ++round) {
            ::unlink(join_path(directory, raster_file_name).c_str());
            ::unlink(join_path(directory, svg_file_name).c_str());
            if (::rmdir(directory.c_str()) == 0 || errno != ENOTEMPTY) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Workspace> created_;
    std::vector<Workspace> free_;
    bool closed_ = false;
};

WorkspacePool& pool();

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

void remove_workspaces() {
    // A running tracer may still be writing into a directory: it goes first.
    end_running_children();
    pool().remove_all();
}

}  // namespace lumiplot
