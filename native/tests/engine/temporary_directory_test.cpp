#include "engine/conversion/temporary_directory.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::ScopedEnvironment;

// An empty TMPDIR counts as unset, as in the C library; it would otherwise put the private
// directory in whatever the working directory is.
TEST(TemporaryDirectory, TmpdirWinsUnlessEmpty) {
    {
        const ScopedEnvironment tmpdir("TMPDIR", "/some/where/");
        EXPECT_EQ(temporary_directory(), "/some/where/");
    }
    {
        const ScopedEnvironment tmpdir("TMPDIR", "");
        EXPECT_EQ(temporary_directory(), "/tmp");
    }
    const ScopedEnvironment tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(temporary_directory(), "/tmp");
}

TEST(TemporaryDirectory, JoinsWithOneSlash) {
    EXPECT_EQ(join_path("/tmp", "a.bmp"), "/tmp/a.bmp");
    EXPECT_EQ(join_path("/var/folders/x/T/", "a.bmp"), "/var/folders/x/T/a.bmp");
    EXPECT_EQ(join_path("", "a.bmp"), "a.bmp");
}

}  // namespace
}  // namespace lumiplot
