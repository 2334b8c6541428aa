#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/result.hpp"

namespace lumiplot {

// The file name a tracing of the image is written under: the image's name without its
// extension, then ".svg". "photo.jpg" becomes "photo.svg"; a name without an extension, or one
// that only starts with a dot, gains one.
std::string svg_file_name_for(const std::string& image_path);

// Where a tracing of each image goes in a folder, in the images' order. An image whose file is
// already claimed by an earlier one keeps that earlier image as its conflict and is not written:
// one tracing never replaces another of the same batch.
struct PlannedSvgFile {
    std::string image;
    std::string path;
    std::string conflict;  // the earlier image claiming the same path; empty when none
};
std::vector<PlannedSvgFile> plan_svg_files(std::span<const std::string> images,
                                           const std::string& folder);

// Why a planned file with a conflict is not written: "FOLDER/NAME.svg is already the tracing
// of IMAGE".
std::string conflict_message(const PlannedSvgFile& file);

// Told of the partial file of each write, so that a stop elsewhere can remove it.
class PartialFileWatch {
  public:
    virtual ~PartialFileWatch() = default;
    // Before the file is created; false refuses the write (a stop is under way).
    virtual bool creating(const std::string& partial_path) = 0;
    // The creation has returned, whatever its outcome; made when it made the file, which is then
    // this process's to remove.
    virtual void created(const std::string& partial_path, bool made) = 0;
    // Renamed into place, or removed.
    virtual void ended(const std::string& partial_path) = 0;
};

// What every SVG file written holds after the drawing's text (which, as the clipboard takes it,
// has none), so that Save As, Save All and lumiplot-trace write the same bytes.
inline constexpr std::string_view svg_file_ending = "\n";

// Writes the tracing as a file: the SVG text and svg_file_ending. The bytes go into PATH.partial,
// made anew (or a regular file of that name, left by a write that never finished), reach the
// disk, and only then are renamed over PATH; a failure removes the partial file it made and
// leaves whatever PATH held as it was. Neither name is ever waited on: a pipe, a socket, a
// device or a link at PATH.partial, or a pipe, a socket or a device at PATH, is refused with a
// message naming it, and stays. The failure is the system's message, such a refusal, or
// "stopped" when the watch refused the write.
Status write_svg_file(const std::string& path, std::string_view svg,
                      PartialFileWatch* watch = nullptr);

// Replaces the file at PATH (as replace_file does, keeping its mode) with the SVG text and
// svg_file_ending.
Status replace_svg_file(const std::string& path, std::string_view svg);

}  // namespace lumiplot
