#pragma once

#include <string>
#include <vector>

namespace lumiplot::shell {

// The files as the window hands them to the page, each folder among them (dropped, pasted or
// named on the command line) replaced by what it holds, one level down, in name order: its
// images and whatever else, so that the page lists what it traces and names what it passes over.
// Hidden entries are left out, as file managers leave them out; a folder that holds nothing else
// stays itself, for the window to name.
std::vector<std::string> with_folders_opened(const std::vector<std::string>& paths);

// Names in the order file managers show them: letters without regard to case, and a run of
// digits by its value, so that "scan 2" comes before "scan 10".
bool comes_before_by_name(const std::string& left, const std::string& right);

}  // namespace lumiplot::shell
