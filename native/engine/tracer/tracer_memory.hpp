#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumiplot {

// potrace's memory grows with the length of the picture's black and white boundary, and
// nothing in potrace bounds it: a detailed picture would take the whole desktop into swap or
// the out-of-memory killer. So it runs under a ceiling, and reaching it fails the conversion.

// What the system can give this process now: MemAvailable, or less where the process's
// control group (or one above it) allows less. Nothing when it cannot be read.
std::optional<std::uint64_t> available_memory();

// The default ceiling of each of `tracers` potraces running at once: the available memory less
// a reserve for the rest of the desktop (a quarter of it, at most 1 GiB), shared out equally.
// Nothing when the available memory cannot be read.
std::optional<std::uint64_t> default_tracer_memory(unsigned tracers = 1);

// Bytes as the messages show them: "0.5 GB", "12.0 GB" (GB of 2^30 bytes), "64 MB" below a
// tenth of that.
std::string describe_memory(std::uint64_t bytes);

// A size as the command line takes it: a whole number of bytes, or of K, M or G (2^10, 2^20,
// 2^30 bytes). Nothing when the text is no such size.
std::optional<std::uint64_t> parse_memory_size(std::string_view text);

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> mem_available_of(std::string_view meminfo);

// The least memory that the control groups of a process still allow it (limit less use),
// read below the mount points that the mounts text (as /proc/self/mounts) gives, for the
// groups that own_groups (as /proc/self/cgroup) names: the unified hierarchy and the older
// memory controller. Nothing where no group sets a limit.
std::optional<std::uint64_t> control_groups_allow(std::string_view own_groups,
                                                  std::string_view mounts);

}  // namespace lumiplot
