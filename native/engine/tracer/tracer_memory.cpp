#include "engine/tracer/tracer_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "engine/common/file_io.hpp"

namespace lumiplot {

namespace {

constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr std::uint64_t largest_reserve = gibibyte;

// The whole of a small file; /proc and /sys files tell no size, so read to the end.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> fields(std::string_view line, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> all = fields(text, '\n');
    std::erase_if(all, [](std::string_view line) { return line.empty(); });
    return all;
}

bool has_word(std::string_view list, std::string_view word) {
    return std::ranges::count(fields(list, ','), word) > 0;
}

// One hierarchy that can limit memory: where it is mounted, this process's group in it, the
// files that give a group's limit and use, and the key in its memory.stat of the file cache
// that the kernel would reclaim first.
struct MemoryHierarchy {
    std::filesystem::path mount_point;
    std::filesystem::path group;
    const char* limit_file;
    const char* usage_file;
    const char* reclaimable_key;
};

// The value of a "key value" line of a memory.stat text.
std::optional<std::uint64_t> stat_value(std::string_view stat, std::string_view key) {
    for (const std::string_view line : lines(stat)) {
        const auto parts = fields(line, ' ');
        if (parts.size() == 2 && parts[0] == key) {
            return parse_number(parts[1]);
        }
    }
    return std::nullopt;
}

// From /proc/self/cgroup and /proc/self/mounts: the unified hierarchy (memory.max) and the
// older memory controller's (memory.limit_in_bytes), whichever this system has.
std::vector<MemoryHierarchy> memory_hierarchies(std::string_view groups, std::string_view mounts) {
    std::vector<MemoryHierarchy> found;
    for (const std::string_view mount : lines(mounts)) {
        const auto mount_fields = fields(mount, ' ');
        if (mount_fields.size() < 4) {
            continue;
        }
        const bool unified = mount_fields[2] == "cgroup2";
        if (!unified && !(mount_fields[2] == "cgroup" && has_word(mount_fields[3], "memory"))) {
            continue;
        }
        for (const std::string_view group : lines(groups)) {
            const auto group_fields = fields(group, ':');
            if (group_fields.size() == 3 &&
                (unified ? group_fields[0] == "0" && group_fields[1].empty()
                         : has_word(group_fields[1], "memory"))) {
                found.push_back({std::string(mount_fields[1]),
                                 std::filesystem::path(group_fields[2]).relative_path(),
                                 unified ? "memory.max" : "memory.limit_in_bytes",
                                 unified ? "memory.current" : "memory.usage_in_bytes",
                                 unified ? "inactive_file" : "total_inactive_file"});
            }
        }
    }
    return found;
}

// What the group at the directory still allows: its limit less its use, where the use leaves
// out the inactive file cache, which the kernel gives back first (as MemAvailable counts it);
// nothing where the group sets no limit ("max", or the old controller's huge number).
std::optional<std::uint64_t> group_allows(const std::filesystem::path& directory,
                                          const MemoryHierarchy& hierarchy) {
    const auto limit_text = read_text(directory / hierarchy.limit_file);
    const auto usage_text = read_text(directory / hierarchy.usage_file);
    const auto limit = limit_text ? parse_number(*limit_text) : std::nullopt;
    const auto usage = usage_text ? parse_number(*usage_text) : std::nullopt;
    if (!limit || !usage || *limit >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    const auto stat = read_text(directory / "memory.stat");
    const std::uint64_t reclaimable =
        stat ? stat_value(*stat, hierarchy.reclaimable_key).value_or(0) : 0;
    const std::uint64_t used = *usage - std::min(reclaimable, *usage);
    return *limit > used ? *limit - used : 0;
}

// The least that the groups from this process's own up to the hierarchy's root allow. Within
// a control group namespace the own group may lie outside what is mounted: those above it
// that are mounted still count.
std::optional<std::uint64_t> hierarchy_allows(const MemoryHierarchy& hierarchy) {
    std::optional<std::uint64_t> least;
    for (std::filesystem::path group = hierarchy.group;; group = group.parent_path()) {
        if (const auto allows = group_allows(hierarchy.mount_point / group, hierarchy)) {
            least = std::min(least.value_or(*allows), *allows);
        }
        if (group.empty()) {
            return least;
        }
    }
}

}  // namespace

std::optional<std::uint64_t> mem_available_of(std::string_view meminfo) {
    for (const std::string_view line : lines(meminfo)) {
        // "MemAvailable:   20000000 kB"
        const auto words = fields(line, ' ');
        std::vector<std::string_view> parts;
        std::ranges::copy_if(words, std::back_inserter(parts),
                             [](std::string_view word) { return !word.empty(); });
        if (parts.size() == 3 && parts[0] == "MemAvailable:" && parts[2] == "kB") {
            const auto kibibytes = parse_number(parts[1]);
            return kibibytes ? std::optional(*kibibytes * 1024) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> control_groups_allow(std::string_view own_groups,
                                                  std::string_view mounts) {
    std::optional<std::uint64_t> least;
    for (const MemoryHierarchy& hierarchy : memory_hierarchies(own_groups, mounts)) {
        if (const auto allows = hierarchy_allows(hierarchy)) {
            least = std::min(least.value_or(*allows), *allows);
        }
    }
    return least;
}

std::optional<std::uint64_t> available_memory() {
    const auto meminfo = read_text("/proc/meminfo");
    const auto system = meminfo ? mem_available_of(*meminfo) : std::nullopt;
    const auto own_groups = read_text("/proc/self/cgroup");
    const auto mounts = read_text("/proc/self/mounts");
    const auto groups =
        own_groups && mounts ? control_groups_allow(*own_groups, *mounts) : std::nullopt;
    if (system && groups) {
        return std::min(*system, *groups);
    }
    return system ? system : groups;
}

std::optional<std::uint64_t> default_tracer_memory(unsigned tracers) {
    const auto available = available_memory();
    if (!available) {
        return std::nullopt;
    }
    const std::uint64_t reserve = std::min(*available / 4, largest_reserve);
    return (*available - reserve) / std::max(tracers, 1u);
}

std::string describe_memory(std::uint64_t bytes) {
    char text[32];
    if (bytes < gibibyte / 10) {
        std::snprintf(text, sizeof text, "%llu MB",
                      static_cast<unsigned long long>((bytes + mebibyte / 2) / mebibyte));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB",
                      static_cast<double>(bytes) / static_cast<double>(gibibyte));
    }
    return text;
}

std::optional<std::uint64_t> parse_memory_size(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                unit = std::uint64_t{1} << 10;
                break;
            case 'M':
            case 'm':
                unit = mebibyte;
                break;
            case 'G':
            case 'g':
                unit = gibibyte;
                break;
            default:
                break;
        }
    }
    if (unit != 1) {
        text.remove_suffix(1);
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || text.empty() || end != text.data() + text.size() ||
        count > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return count * unit;
}

}  // namespace lumiplot
