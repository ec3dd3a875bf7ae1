/*
 * Checks how the Steam client's folder is found: parsing its registry.vdf text, a root source that
 * asks a registry value first and falls back to the client file under a home folder, and reading
 * the user's registry value. Fixture inputs are shared with the peer checks through read_fixture.
 */
#include "steam/steam_root.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/registry.hpp"
#include "support/test_registry.hpp"
#include "steam/steam_fixtures.hpp"


namespace tavrel::steam {
namespace {

using testing::read_fixture;

TEST(SteamRoot, ClientRegistryFile) {
    // The fixture also holds a SteamPath nested deeper, which is not the client's folder.
    const auto peer = Json::parse(read_fixture("peer_reading.json"));
    // The expected path is taken from the peer reading of the same fixture, so both readers must
    // pick the same SteamPath as the client's.
    EXPECT_EQ(steam_path_from_registry_vdf(read_fixture("registry.vdf")),
              peer["registry.vdf"]["SteamPath"].get<std::string>());

    // Each case pairs vdf text with the path expected, or nothing when no SteamPath sits under
    // Registry, HKCU, Software, Valve, Steam.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        // Keys in any case, escapes, comments and conditions as the client writes them.
        {"\"registry\" { \"hkcu\" { \"software\" { \"valve\" { \"steam\" {\n"
         "  // comment \"SteamPath\" \"/no\"\n"
         "  \"steampath\" \"/games/St\\\\eam \\\"x\\\"\" [$LINUX]\n"
         "} } } } }",
         "/games/St\\eam \"x\""},
        {"Registry { HKCU { Software { Valve { Steam { SteamPath /bare/path } } } } }", "/bare/path"},
        // The value outside its key, a missing key, broken text.
        {"\"Registry\" { \"HKCU\" { \"SteamPath\" \"/no\" } }", std::nullopt},
        {"\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"Language\" \"english\" } } } } }", std::nullopt},
        {"\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Other\" { \"SteamPath\" \"/no\" } } } } }", std::nullopt},
        {"{ }", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(steam_path_from_registry_vdf(text), want) << text;
}

TEST(SteamRoot, RegistryValueFirstThenClientFile) {
    test::TempDir home;
    const auto none = [] { return std::optional<std::string>(); };
    const auto value = [] { return std::optional<std::string>("C:/Steam"); };

    // With no registry value, and either no registry.vdf under the home or no home at all, the
    // source yields nothing.
    EXPECT_FALSE(steam_root_source(none, home.path())());
    EXPECT_FALSE(steam_root_source(none, std::nullopt)());

    test::write_text(home / ".steam/registry.vdf", read_fixture("registry.vdf"));
    // A registry value wins over the client file, while an empty one counts as absent and the
    // file's path is used.
    EXPECT_EQ(steam_root_source(value, home.path())(), "C:/Steam");
    EXPECT_EQ(steam_root_source(none, home.path())(), "/home/player/.local/share/Steam");
    EXPECT_EQ(steam_root_source([] { return std::optional<std::string>(""); }, home.path())(),
              "/home/player/.local/share/Steam");

    // A client file that is not UTF-8 is not read.
    test::write_text(home / ".steam/registry.vdf",
               "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"SteamPath\" \"/x\xFF\" } } } } }");
    EXPECT_FALSE(steam_root_source(none, home.path())());
}


TEST(SteamRoot, UserRegistryValue) {
    test::TestRegistry test_registry;
    const platform::Registry& reg = test_registry.registry();
    // An empty registry gives nothing.
    EXPECT_FALSE(registry_steam_path(reg));
    ASSERT_TRUE(reg.set_string("software\\valve\\steam", "steampath", "c:/program files (x86)/steam"));
    EXPECT_EQ(registry_steam_path(reg), "c:/program files (x86)/steam");
    const uint8_t bytes[] = {'c', 0, 0, 0};
    // Rewritten through set_binary, the value is no longer a string, so the reader returns
    // nothing.
    ASSERT_TRUE(reg.set_binary("Software\\Valve\\Steam", "SteamPath", bytes));
    EXPECT_FALSE(registry_steam_path(reg)) << "a value that is not text";
}

}  // namespace
}  // namespace tavrel::steam
