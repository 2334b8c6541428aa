/*
 * Tests how a memory limit for the tracer is read, shown and chosen by default. Sizes are parsed
 * from text and formatted for messages, and the free amount is worked out from meminfo text and
 * from a control group tree built in a temporary folder. The last test uses the real machine, so
 * it checks bounds and proportions instead of fixed numbers.
 */
#include "engine/tracer/tracer_memory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace lumiplot {
namespace {

TEST(TracerMemory, SizesAsTheCommandLineTakesThem) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"512M", std::uint64_t{512} << 20},
        {"2G", std::uint64_t{2} << 30},
        {"2g", std::uint64_t{2} << 30},
        {"64k", std::uint64_t{64} << 10},
        {"1000000", 1000000},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"1.5G", std::nullopt},
        {"-1G", std::nullopt},
        {"512MB", std::nullopt},
        {" 512M", std::nullopt},
        {"99999999999G", std::nullopt},  // past 2^64 bytes
    };
    // Units are powers of 1024 in either case of letter. 99999999999G is about 1.07e20 bytes, past
    // the 1.8e19 that 64 bits hold, and must give no value rather than wrap.
    for (const auto& size : cases) {
        EXPECT_EQ(parse_memory_size(size.text), size.bytes) << '"' << size.text << '"';
    }
}

TEST(TracerMemory, SizesAsTheMessagesShowThem) {
    EXPECT_EQ(describe_memory(std::uint64_t{512} << 20), "0.5 GB");
    EXPECT_EQ(describe_memory(std::uint64_t{12} << 30), "12.0 GB");
    EXPECT_EQ(describe_memory(std::uint64_t{64} << 20), "64 MB");
}

TEST(TracerMemory, AvailableMemoryOfMeminfo) {
    // The kB of meminfo are 1024 bytes. The key has to start its line, which is why
    // "XMemAvailable" finds nothing.
    EXPECT_EQ(mem_available_of("MemTotal:       24567890 kB\nMemFree:         1000 kB\n"
                               "MemAvailable:   20000000 kB\nBuffers: 1 kB\n"),
              std::uint64_t{20000000} * 1024);
    EXPECT_EQ(mem_available_of("MemTotal:       24567890 kB\n"), std::nullopt);
    EXPECT_EQ(mem_available_of("XMemAvailable: 5 kB\n"), std::nullopt);
}

// A control group tree as a container or a desktop session has it: the unified hierarchy with
// a limit on the session's group only, and the older memory controller with a limit on the
// process's own group.
TEST(TracerMemory, TheTightestControlGroupAboveTheProcessCounts) {
    const testing::TempDir root;
    // Creates the missing folders first; a second call for the same file replaces its text, which
    // the steps below use to change the figures.
    const auto put = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root / file).parent_path());
        testing::write_file(root / file, text);
    };
    put("unified/memory.max", "max\n");  // the root sets none
    put("unified/memory.current", "5000\n");
    put("unified/user.slice/memory.max", "1000\n");
    put("unified/user.slice/memory.current", "400\n");
    put("unified/user.slice/app/memory.max", "max\n");
    put("unified/user.slice/app/memory.current", "100\n");
    put("memory/memory.limit_in_bytes", "9223372036854771712\n");  // none
    put("memory/memory.usage_in_bytes", "100000\n");
    // The line starting "0::" gives the group in the unified hierarchy, and the "memory" line the
    // one under the older controller. The mounts below say where each tree lies.
    const std::string own_groups = "4:memory:/box\n0::/user.slice/app\n";
    const std::string mounts =
        "proc /proc proc rw 0 0\n"
        "cgroup2 " +
        (root / "unified") +
        " cgroup2 rw,relatime 0 0\n"
        "cgroup " +
        (root / "memory") + " cgroup rw,relatime,memory 0 0\n";
    // The app group sets no limit, so its parent decides: 1000 - 400 = 600.
    EXPECT_EQ(control_groups_allow(own_groups, mounts), 600u);
    put("memory/box/memory.limit_in_bytes", "500\n");
    put("memory/box/memory.usage_in_bytes", "200\n");
    // The box group leaves 500 - 200 = 300, less than the other tree's 600, and the smaller one
    // counts.
    EXPECT_EQ(control_groups_allow(own_groups, mounts), 300u);
    // File cache the kernel would reclaim first does not count as used.
    put("memory/box/memory.stat", "cache 150\ntotal_inactive_file 100\n");
    // Now 500 - (200 - 100) = 400. The 150 of "cache" are not taken off, which would have given
    // 450.
    EXPECT_EQ(control_groups_allow(own_groups, mounts), 400u);
    put("memory/box/memory.usage_in_bytes", "900\n");  // over its limit: nothing left
    // Even without the 100 of inactive cache, 800 are used of 500. The result stops at zero, since
    // an unsigned difference would wrap to a huge amount.
    EXPECT_EQ(control_groups_allow(own_groups, mounts), 0u);
    // No limit applies at the root, and that is no value, distinct from the zero of a group with
    // nothing left.
    EXPECT_EQ(control_groups_allow("0::/\n", mounts), std::nullopt);
}

TEST(TracerMemory, TheDefaultLeavesAReserveAndIsShared) {
    const auto available = available_memory();
    ASSERT_TRUE(available.has_value());
    const auto one = default_tracer_memory(1);
    const auto two = default_tracer_memory(2);
    ASSERT_TRUE(one && two);
    EXPECT_LT(*one, *available);
    // The amount held back is at most 1 GiB plus 256 MiB.
    EXPECT_GE(*one, *available - (std::uint64_t{1} << 30) - (std::uint64_t{256} << 20));
    // The argument divides the memory: two get about half of what one gets, within 5 percent
    // because free memory can change between calls.
    EXPECT_NEAR(static_cast<double>(*two), static_cast<double>(*one) / 2, 0.05 * *one);
}

}  // namespace
}  // namespace lumiplot
