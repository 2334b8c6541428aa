/*
 * Checks which environment variables fast_heap_environment returns for a described system. Each
 * table row builds that description with the system helper and pairs it with the exact list
 * expected, where an empty list means no variables are set.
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

// The kernel's format for this setting: brackets mark the mode in force.
const std::string madvise = "always [madvise] never\n";

FastHeapSystem system(std::optional<std::string> huge_pages, bool library_present,
                      std::optional<std::string> switch_value = {},
                      std::optional<std::string> preload = {},
                      std::optional<std::string> malloc_conf = {}) {
    // The switch is the third parameter but goes last here. Three of these members take an
    // optional string, so a swapped pair would still compile.
    return {std::move(huge_pages), library_present, std::move(preload), std::move(malloc_conf),
            std::move(switch_value)};
}

TEST(FastHeap, ServedWhereTheSystemOffersHugePagesAndTheLibraryIsThere) {
    // Order counts in the comparison. Values already present are kept: /opt/x.so stays before the
    // library, narenas:2 goes after the options.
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
    };
    for (const auto& heap : cases) {
        // EXPECT lets later rows run after a mismatch; the name tells which row failed.
        EXPECT_EQ(fast_heap_environment(heap.system), heap.environment) << heap.name;
    }
}

}  // namespace
}  // namespace lumiplot
