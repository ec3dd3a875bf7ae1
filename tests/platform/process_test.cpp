/*
 * Checks that current_exe gives an absolute path to the test binary and that the first process
 * argument names it.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>


namespace tavrel::platform {
namespace {

TEST(Process, KnowsItsExecutableAndArguments) {
    auto exe = current_exe();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "tavrel_tests");

    auto args = process_args();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::filesystem::path(args[0]).filename(), "tavrel_tests");
}

}  // namespace
}  // namespace tavrel::platform
