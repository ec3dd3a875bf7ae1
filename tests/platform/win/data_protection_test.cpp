/*
 * Checks that text sealed for the current user hides the secret, carries the protected marker and
 * opens only when intact, and that plain text passes through reveal_text unchanged.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

namespace tavrel::platform {
namespace {

TEST(WinDataProtection, SealedTextOpensOnlyUndamaged) {
    const auto protection = DataProtection::current_user();
    const std::string secret = "refresh-\xE2\x9C\x93-token";
    auto sealed = protect_text(protection, secret);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_TRUE(is_protected_text(*sealed));
    EXPECT_EQ(sealed->find(secret), std::string::npos);
    EXPECT_EQ(reveal_text(protection, *sealed), secret);

    // A cut blob does not open.
    const std::string damaged = sealed->substr(0, sealed->size() - 24);
    EXPECT_FALSE(open_text(protection, damaged).ok());
    // reveal_text turns any failure to open into an empty string, while open_text reports it as an
    // error.
    EXPECT_EQ(reveal_text(protection, damaged), "");
    EXPECT_FALSE(open_text(protection, std::string(PROTECTED_TEXT_MARKER) + "not base64!").ok());
    // A plain value is taken as it stands.
    EXPECT_EQ(reveal_text(protection, "plain"), "plain");
}

}  // namespace
}  // namespace tavrel::platform
