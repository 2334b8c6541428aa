#pragma once

#include <string>

#include "engine/common/result.hpp"

namespace lumiplot {

inline constexpr std::string_view raster_file_name = "lumiplot-input.bmp";
inline constexpr std::string_view svg_file_name = "lumiplot-output.svg";
inline constexpr std::string_view pasted_image_file_name = "Pasted image.png";

// The files of layer i of a colour conversion: its 1-bit raster and its tracer's SVG.
inline constexpr std::size_t most_layers = 64;
std::string layer_raster_file_name(std::size_t layer);
std::string layer_svg_file_name(std::size_t layer);

// A private directory (mode 0700) under the temporary directory, named after the process
// that made it ("lumiplot-PID-XXXXXX") and locked while it lives, lent to one conversion at a
// time. Fixed names in a shared directory would let another user plant a link that the
// tracer follows; a private directory keeps the names without that risk. A returned directory
// is lent again, so the next conversion overwrites what a failed one left; every directory is
// removed when the process ends normally (exit or quick_exit).
class WorkspaceLease {
  public:
    WorkspaceLease() = default;
    explicit WorkspaceLease(std::string directory) : directory_(std::move(directory)) {}
    WorkspaceLease(WorkspaceLease&& other) noexcept : directory_(std::move(other.directory_)) {
        other.directory_.clear();
    }
    WorkspaceLease& operator=(WorkspaceLease&& other) noexcept;
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    ~WorkspaceLease() { give_back(); }

    const std::string& directory() const { return directory_; }

  private:
    void give_back();
    std::string directory_;
};

// A free directory of this process, or a new one; fails with the system error.
Result<WorkspaceLease> lease_workspace();

// Where an image pasted into the application waits for its conversion: in a private directory
// of this process that is never lent to a conversion, made on first use and removed with the
// others. The same path every time, so each paste replaces the last.
Result<std::string> pasted_image_path();

// Whether the file lies directly in one of this process's private directories.
bool in_private_directory(const std::string& path);

// Removes the directories that processes of ours which are gone (killed outright, crashed)
// left under the temporary directory: only this user's private ones, named after a process
// that no longer runs and whose lock nobody holds, holding nothing but a conversion's files.
// For the start of a program.
void remove_stale_workspaces();

// Ends the tracers still running, then removes every directory of this process with the
// files a conversion leaves there; later leases fail. Runs by itself at exit and quick_exit.
void remove_workspaces();

}  // namespace lumiplot
