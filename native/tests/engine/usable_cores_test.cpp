#include "engine/common/usable_cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace lumiplot {
namespace {

// A process narrowed to fewer cores (taskset, a container's cpuset) starts as many threads as it
// may run, not one per core of the machine.
TEST(UsableCores, FollowTheProcessorAffinity) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &all)) {
                CPU_SET(core, &one);
                break;
            }
        }
        if (::sched_setaffinity(0, sizeof(one), &one) == 0) {
            pinned = usable_cores();
        }
    }).join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace lumiplot
