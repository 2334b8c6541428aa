/*
 * Checks which environment variables the engine asks for to run on jemalloc, given a description
 * of the machine. Small builders fill a FastHeapSystem with the text the kernel and the
 * environment would give, so no case depends on the real host. A single table pairs each
 * description with the exact variables expected, and an empty list means the fast heap is not
 * used.
 */
#include "engine/tracer/fast_heap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumiplot {
namespace {

const std::string options(fast_heap_options);
const std::string preload = std::string("LD_PRELOAD=") + jemalloc_library();

// The brackets mark the mode in force, and the newline is kept as the kernel writes it.
const std::string madvise = "always [madvise] never\n";

// What page_reporting_order reads before and after a hypervisor's balloon asks for reports.
const std::string not_reporting = "4294967295\n";
// An order is a power of two of pages: 2^9 = 512 pages of 4 KiB make 2 MiB, and order 10 makes 4
// MiB.
const std::string reporting_2_mib = "9\n";

// An empty optional stands for a missing file or an unset variable, which differs from one set to
// "".
FastHeapSystem system(std::optional<std::string> huge_pages, bool library_present,
                      std::optional<std::string> switch_value = {},
                      std::optional<std::string> preload = {},
                      std::optional<std::string> malloc_conf = {},
                      std::optional<std::string> free_page_reporting = not_reporting) {
    // Designated initialisers must follow the struct's declaration order, which is not the
    // parameter order here.
    return {
        .huge_pages = std::move(huge_pages),
        .free_page_reporting = std::move(free_page_reporting),
        .library_present = library_present,
        .preload = std::move(preload),
        .malloc_conf = std::move(malloc_conf),
        .switch_value = std::move(switch_value),
    };
}

// Huge pages and the library are both available here, so only the order and the switch can change
// the result.
FastHeapSystem reporting(std::string order, std::optional<std::string> switch_value = {}) {
    return system(madvise, true, std::move(switch_value), {}, {}, std::move(order));
}

TEST(FastHeap, ServedWhereTheSystemOffersHugePagesAndTheLibraryIsThere) {
    // Vectors compare element by element, so LD_PRELOAD has to come before MALLOC_CONF.
    const std::vector<std::string> fast = {preload, "MALLOC_CONF=" + options};
    const struct {
        const char* name;
        FastHeapSystem system;
        std::vector<std::string> environment;
    } cases[] = {
        {"madvise, the desktop default", system(madvise, true), fast},
        {"always", system("[always] madvise never\n", true), fast},
        {"switch on", system(madvise, true, "1"), fast},
        {"never", system("always madvise [never]\n", true), {}},
        {"no huge pages in the kernel", system(std::nullopt, true), {}},
        {"library missing", system(madvise, false), {}},
        {"switch off", system(madvise, true, "0"), {}},
        {"a library preloaded already, options given already",
         system(madvise, true, std::nullopt, "/opt/x.so", "narenas:2"),
         {std::string("LD_PRELOAD=/opt/x.so:") + jemalloc_library(),
          "MALLOC_CONF=" + options + ",narenas:2"}},
        {"empty variables", system(madvise, true, std::nullopt, "", ""), fast},
        {"no free page reporting in the kernel",
         system(madvise, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt), fast},
        {"free page reporting, older kernels' unset order", reporting("11\n"), fast},
        {"free blocks of 2 MiB reported to the host", reporting(reporting_2_mib), {}},
        {"free blocks of 4 MiB reported to the host", reporting("10\n"), {}},
        {"reported, the switch on", reporting(reporting_2_mib, "1"), fast},
        {"reported, the switch off", reporting(reporting_2_mib, "0"), {}},
        {"an order that is no number", reporting("nine\n"), fast},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so the name tells which case failed.
    for (const auto& heap : cases) {
        EXPECT_EQ(fast_heap_environment(heap.system), heap.environment) << heap.name;
    }
}

}  // namespace
}  // namespace lumiplot
