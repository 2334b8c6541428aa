#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumiplot {

// potrace spends most of its time touching memory it has just been given: a page fault for
// every 4 KiB page, and lists that defeat the TLB. Served by Debian's jemalloc with its heap in
// transparent huge pages, it takes a fault per 2 MiB and about half the processor time, and
// draws byte for byte the same.

// What the environment of potrace's process is to hold for that.
struct FastHeapSystem {
    // /sys/kernel/mm/transparent_hugepage/enabled, or nothing where the kernel has none.
    std::optional<std::string> huge_pages;
    // Whether the jemalloc library is installed.
    bool library_present = false;
    // The values that these variables already have, if any.
    std::optional<std::string> preload;
    std::optional<std::string> malloc_conf;
    // LUMIPLOT_FAST_TRACER: "0" keeps the system's own allocator.
    std::optional<std::string> switch_value;
};

// Where Debian's jemalloc is.
const char* jemalloc_library();

// The variables to set ("NAME=value") in potrace's environment: LD_PRELOAD with jemalloc after
// any library already preloaded, and its options before any already given (so those still
// win). None, so potrace runs as it always did, where the kernel offers no huge pages to a
// program that asks for them ("always" or "madvise" is selected), the library is absent, or
// the switch is "0".
std::vector<std::string> fast_heap_environment(const FastHeapSystem& system);

// The same, for this system and this process's environment.
std::vector<std::string> fast_heap_environment();

// jemalloc's options: its heap and its own bookkeeping in huge pages. Keeping freed pages too
// (no decay) is no faster for potrace and takes a twentieth more memory.
inline constexpr std::string_view fast_heap_options = "thp:always,metadata_thp:always";

}  // namespace lumiplot
