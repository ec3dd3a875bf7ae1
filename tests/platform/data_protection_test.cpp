#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(DataProtection, SealsUnderAPrivateKeyMadeOnFirstUse) {
    test::TempDir tmp;
    DataProtection dp(tmp / "state/protection.key");
    EXPECT_FALSE(std::filesystem::exists(dp.key_file()));
    std::filesystem::create_directories(tmp / "state");
    ::chmod((tmp / "state").c_str(), 0755);  // made by someone else first

    auto text = protect_text(dp, "sk-ant-secret");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_TRUE(is_protected_text(*text));
    EXPECT_EQ(text->find("sk-ant-secret"), std::string::npos);
    EXPECT_EQ(reveal_text(dp, *text), "sk-ant-secret");
    EXPECT_NE(*protect_text(dp, "sk-ant-secret"), *text);  // a fresh nonce each time

    EXPECT_EQ(std::filesystem::file_size(dp.key_file()), 32u);
    EXPECT_EQ(mode_of(dp.key_file()), 0600u);
    EXPECT_EQ(mode_of(tmp / "state"), 0700u);
}

TEST(DataProtection, WhatCannotBeOpenedReadsAsNoSecret) {
    test::TempDir tmp;
    DataProtection mine(tmp / "me/protection.key"), theirs(tmp / "them/protection.key");
    auto sealed = protect_text(theirs, "their secret");
    ASSERT_TRUE(sealed.ok());
    std::string damaged = *sealed;
    damaged[damaged.size() / 2 + 8] ^= 1;

    struct Case {
        const char* name;
        std::string stored, want;
    } cases[] = {
        {"plain text is taken as it stands", "plain-key", "plain-key"},
        {"another user's blob", *sealed, ""},
        {"a damaged blob", damaged, ""},
        {"marker without base64", std::string(PROTECTED_TEXT_MARKER) + "%%%", ""},
        {"marker and a short blob", std::string(PROTECTED_TEXT_MARKER) + "AAAA", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(reveal_text(mine, c.stored), c.want) << c.name;
    EXPECT_FALSE(std::filesystem::exists(mine.key_file()));  // reading never makes a key
}

TEST(DataProtection, ABadKeyFileIsAnErrorAndIsLeftAlone) {
    test::TempDir tmp;
    test::write_text(tmp / "short.key", "too short");
    DataProtection bad(tmp / "short.key");
    EXPECT_FALSE(bad.protect("x").ok());
    EXPECT_EQ(test::read_text(tmp / "short.key"), "too short");

    std::filesystem::create_directories(tmp / "dir.key");
    EXPECT_FALSE(DataProtection(tmp / "dir.key").protect("x").ok());
    EXPECT_FALSE(DataProtection(std::filesystem::path()).protect("x").ok());
}

TEST(DataProtection, ProcessesMakingTheKeyAtOnceAgreeOnIt) {
    test::TempDir tmp;
    const auto key = tmp / "state/protection.key";
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto text = protect_text(DataProtection(key), "s" + std::to_string(p));
            if (text) test::write_text(tmp / ("blob" + std::to_string(p)), *text);
            ::_exit(text ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(reveal_text(DataProtection(key), test::read_text(tmp / ("blob" + std::to_string(p)))),
                  "s" + std::to_string(p));
}

TEST(DataProtection, CurrentUserKeyLivesInThePlatformFolder) {
    test::ScopedEnv env;
    env.set("TAVREL_PLATFORM_ROOT", "/state");
    EXPECT_EQ(DataProtection::current_user().key_file(), std::filesystem::path("/state/protection/user.key"));
}

}  // namespace
}  // namespace tavrel::platform
