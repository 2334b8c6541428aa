#include "engine/conversion/workspace.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/common/system_error.hpp"
#include "engine/conversion/temporary_directory.hpp"

namespace lumiplot {

namespace {

class WorkspacePool {
public:
    Result<std::string> take() {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            std::string directory = std::move(free_.back());
            free_.pop_back();
            return directory;
        }
        std::string pattern = join_path(temporary_directory(), "lumiplot-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            return failure(last_system_error_text());
        }
        created_.push_back(pattern);
        return pattern;
    }

    void give_back(std::string directory) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(directory));
    }

    void remove_all() {
        const std::lock_guard lock(mutex_);
        for (const std::string& directory : created_) {
            ::unlink(join_path(directory, raster_file_name).c_str());
            ::unlink(join_path(directory, svg_file_name).c_str());
            ::rmdir(directory.c_str());
        }
        created_.clear();
        free_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> created_;
    std::vector<std::string> free_;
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
