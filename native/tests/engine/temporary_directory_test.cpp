#include "engine/conversion/temporary_directory.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumiplot {
namespace {

using testing::ScopedEnvironment;

TEST(TemporaryDirectory, TmpdirWinsEvenWhenEmpty) {
    {
        const ScopedEnvironment tmpdir("TMPDIR", "/some/where/");
        EXPECT_EQ(temporary_directory(), "/some/where/");
    }
    {
        const ScopedEnvironment tmpdir("TMPDIR", "");
        EXPECT_EQ(temporary_directory(), "");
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
