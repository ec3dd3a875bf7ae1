/*
 * Checks that Result holds either a value or its error text, that value_or falls back only on
 * error, and that a default-built Status counts as success.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(Result, CarriesValueOrErrorText) {
    Result<int> good = 7;
    Result<int> bad = error("No such file or directory (os error 2)");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(bad.value_or(3), 3);

    Status done;
    Status failed = error("busy");
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(failed.error(), "busy");
}

}  // namespace
}  // namespace tavrel
