#include "engine/tracer/fast_heap.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef LUMIPLOT_JEMALLOC_LIBRARY
#define LUMIPLOT_JEMALLOC_LIBRARY "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"
#endif

namespace lumiplot {

namespace {

constexpr std::string_view huge_pages_setting = "/sys/kernel/mm/transparent_hugepage/enabled";
constexpr std::string_view free_page_reporting_setting =
    "/sys/module/page_reporting/parameters/page_reporting_order";
// The largest block the page allocator keeps free on x86-64 (4 MiB). Until a hypervisor asks
// for reports, the order reads as more than that (-1 as unsigned, or 11 on older kernels).
constexpr unsigned largest_free_block_order = 10;

std::optional<std::string> variable(const char* name) {
    // A variable that is set but empty gives an empty string, not nullopt.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> read_setting(std::string_view path) {
    std::ifstream file{std::string(path)};
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The kernel marks the selected mode in brackets: "always [madvise] never".
bool offers_huge_pages(const std::optional<std::string>& setting) {
    // An unreadable setting counts as no huge pages, as does "[never]".
    return setting && (setting->find("[always]") != std::string::npos ||
                       setting->find("[madvise]") != std::string::npos);
}

// A huge page is cut from a free block of 2 MiB or more, and every such block is reported.
bool reports_free_memory(const std::optional<std::string>& setting) {
    if (!setting) {
        return false;
    }
    unsigned order = 0;
    const char* end = setting->data() + setting->size();
    const bool number = std::from_chars(setting->data(), end, order).ec == std::errc{};
    return number && order <= largest_free_block_order;
}

}  // namespace

const char* jemalloc_library() {
    return LUMIPLOT_JEMALLOC_LIBRARY;
}

std::vector<std::string> fast_heap_environment(const FastHeapSystem& system) {
    if (system.switch_value == "0" || !system.library_present ||
        !offers_huge_pages(system.huge_pages) ||
        (system.switch_value != "1" && reports_free_memory(system.free_page_reporting))) {
        return {};
    }
    const bool preloading = system.preload && !system.preload->empty();
    const bool configured = system.malloc_conf && !system.malloc_conf->empty();
    return {
        "LD_PRELOAD=" + (preloading ? *system.preload + ":" : "") + jemalloc_library(),
        "MALLOC_CONF=" + std::string(fast_heap_options) +
            (configured ? "," + *system.malloc_conf : ""),
    };
}

std::vector<std::string> fast_heap_environment() {
    return fast_heap_environment({
        .huge_pages = read_setting(huge_pages_setting),
        .free_page_reporting = read_setting(free_page_reporting_setting),
        .library_present = ::access(jemalloc_library(), R_OK) == 0,
        .preload = variable("LD_PRELOAD"),
        .malloc_conf = variable("MALLOC_CONF"),
        .switch_value = variable("LUMIPLOT_FAST_TRACER"),
    });
}

}  // namespace lumiplot
