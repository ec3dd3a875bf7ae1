/*
 * Tests the known-folder lookups and os_error_text. The data and config folders come from an
 * absolute XDG variable, else from fixed folders under HOME, else are unresolvable. The platform
 * state folder sits under the data folder unless TAVREL_PLATFORM_ROOT names another.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "support/scoped_env.hpp"

namespace tavrel::platform {
namespace {

using test::ScopedEnv;

TEST(KnownFolders, ComeFromXdgThenHomeElseUnresolvable) {
    // An empty HOME counts as none: the last case keeps the absolute data folder yet has no config
    // folder.
    struct Case {
        const char* home;
        const char* xdg_data;
        const char* xdg_config;
        std::optional<std::string> local, roaming;
    } cases[] = {
        {"/h", "/data", "/config", "/data", "/config"},
        {"/h", nullptr, nullptr, "/h/.local/share", "/h/.config"},
        {"/h", "relative/data", "", "/h/.local/share", "/h/.config"},  // only absolute XDG counts
        {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
        {"", "/data", nullptr, "/data", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        auto put = [&](const char* name, const char* value) {
            value ? env.set(name, value) : env.unset(name);
        };
        // All three variables are set or unset in every case, so no case depends on the one
        // before.
        put("HOME", c.home);
        put("XDG_DATA_HOME", c.xdg_data);
        put("XDG_CONFIG_HOME", c.xdg_config);
        // Turns an optional path into an optional string so it compares with, and prints like, the
        // case's expectation.
        auto opt = [](const std::optional<std::filesystem::path>& p) {
            return p ? std::optional<std::string>(p->string()) : std::nullopt;
        };
        EXPECT_EQ(opt(local_app_data()), c.local) << (c.home ? c.home : "(no home)");
        EXPECT_EQ(opt(roaming_app_data()), c.roaming) << (c.home ? c.home : "(no home)");
    }
}

TEST(KnownFolders, PlatformStateFolderHasItsOwnOverride) {
    ScopedEnv env;
    // TAVREL_PLATFORM_ROOT is cleared first so the default beneath XDG_DATA_HOME is what gets
    // checked.
    env.set("XDG_DATA_HOME", "/data").unset("TAVREL_PLATFORM_ROOT");
    EXPECT_EQ(platform_state_dir(), std::filesystem::path("/data/tavrel-platform"));
    env.set("TAVREL_PLATFORM_ROOT", "/elsewhere");
    EXPECT_EQ(platform_state_dir(), std::filesystem::path("/elsewhere"));
}

TEST(OsErrorText, IsTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)),
              "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavrel::platform
