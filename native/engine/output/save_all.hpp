#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/output/svg_files.hpp"

namespace lumiplot {

// A traced image and its drawing, shared rather than copied: it can be hundreds of megabytes.
struct Tracing {
    std::string image;
    std::shared_ptr<const std::string> svg;
};

// The files that saving every tracing into one folder writes, as `lumiplot-trace -o FOLDER`
// writes them: NAME.svg per image, in order, none written twice.
struct SaveAllPlan {
    std::vector<Tracing> tracings;
    std::vector<PlannedSvgFile> files;  // one per tracing, in the same order
};
SaveAllPlan plan_save_all(std::vector<Tracing> tracings, const std::string& folder);

// The planned files that would replace something already there, in the plan's order; a file
// that is not written (its name is claimed by an earlier image) replaces nothing.
std::vector<std::string> files_in_the_way(const SaveAllPlan& plan);

struct NotWritten {
    std::string path;
    std::string cause;
};

struct SaveAllOutcome {
    std::vector<std::string> written;
    std::vector<NotWritten> not_written;
};

// Writes every planned file, going on past failures; each is written beside its name and
// renamed into place, so a file not written leaves whatever was there as it was.
SaveAllOutcome save_all(const SaveAllPlan& plan);

}  // namespace lumiplot
