/*
 * Saves a batch of tracings in two steps, so that a caller can ask about existing files in
 * between. The plan fixes the paths and name conflicts, and both files_in_the_way and save_all
 * work from it. Its tracings and files match by index, so neither list may be reordered alone.
 */
#include "engine/output/save_all.hpp"

#include <filesystem>
#include <system_error>

namespace lumiplot {

namespace {

std::vector<std::string> images_of(const std::vector<Tracing>& tracings) {
    std::vector<std::string> images;
    images.reserve(tracings.size());
    for (const Tracing& tracing : tracings) {
        images.push_back(tracing.image);
    }
    return images;
}

// Anything of that name, a dangling link too: the rename would take its place.
bool something_at(const std::string& path) {
    // The error code keeps this from throwing. A path that cannot be examined has a type other
    // than not_found and so counts as taken.
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

SaveAllPlan plan_save_all(std::vector<Tracing> tracings, const std::string& folder) {
    // The image names are copied out before the tracings are moved into the plan.
    std::vector<PlannedSvgFile> files = plan_svg_files(images_of(tracings), folder);
    return {std::move(tracings), std::move(files)};
}

std::vector<std::string> files_in_the_way(const SaveAllPlan& plan) {
    std::vector<std::string> existing;
    for (const PlannedSvgFile& file : plan.files) {
        if (file.conflict.empty() && something_at(file.path)) {
            existing.push_back(file.path);
        }
    }
    return existing;
}

SaveAllOutcome save_all(const SaveAllPlan& plan) {
    SaveAllOutcome outcome;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedSvgFile& file = plan.files[i];
        if (!file.conflict.empty()) {
            outcome.not_written.push_back({file.path, conflict_message(file)});
            continue;
        }
        const std::shared_ptr<const std::string>& svg = plan.tracings[i].svg;
        // A tracing without a drawing is reported as not written, and the batch goes on.
        const Status written = svg ? write_svg_file(file.path, *svg) : failure("no drawing");
        if (written) {
            outcome.written.push_back(file.path);
        } else {
            outcome.not_written.push_back({file.path, written.error()});
        }
    }
    return outcome;
}

}  // namespace lumiplot
