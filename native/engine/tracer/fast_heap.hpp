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
//
// Not where the kernel reports its free memory to a hypervisor (a virtual machine's balloon):
// every free block of a huge page or more goes back to the host, so each huge page potrace
// touches is one the host has to fill again, a 4 KiB page at a time, while the kernel serves
// 4 KiB faults from smaller free pieces that it keeps. There huge pages cost potrace up to half
// as much processor time again as the system's heap, the more the larger the picture.

// What the environment of potrace's process is to hold for that.
struct FastHeapSystem {
    // /sys/kernel/mm/transparent_hugepage/enabled, or nothing where the kernel has none.
    std::optional<std::string> huge_pages;
    // /sys/module/page_reporting/parameters/page_reporting_order: the smallest order of the free
    // blocks the kernel hands to a hypervisor, once one asks; nothing where it has no such code.
    std::optional<std::string> free_page_reporting;
    // Whether the jemalloc library is installed.
    bool library_present = false;
    // The values that these variables already have, if any.
    std::optional<std::string> preload;
    std::optional<std::string> malloc_conf;
    // LUMIPLOT_FAST_TRACER: "0" keeps the system's own allocator; "1" takes jemalloc's huge
    // pages even where free memory goes back to a hypervisor.
    std::optional<std::string> switch_value;
};

// Where Debian's jemalloc is.
const char* jemalloc_library();

// The variables to set ("NAME=value") in potrace's environment: LD_PRELOAD with jemalloc after
// any library already preloaded, and its options before any already given (so those still
// win). None, so potrace runs as it always did, where the kernel offers no huge pages to a
// program that asks for them ("always" or "madvise" is selected), where it reports its free
// memory to a hypervisor (unless the switch is "1"), where the library is absent, or where the
// switch is "0".
std::vector<std::string> fast_heap_environment(const FastHeapSystem& system);

// The same, for this system and this process's environment.
std::vector<std::string> fast_heap_environment();

// jemalloc's options: its heap and its own bookkeeping in huge pages. Keeping freed pages too
// (no decay) is no faster for potrace and takes a twentieth more memory.
inline constexpr std::string_view fast_heap_options = "thp:always,metadata_thp:always";

}  // namespace lumiplot
