#include "steam/steam_root.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "steam/temp_tree.hpp"
#include "steam/utf8.hpp"

namespace tavrel::steam {
namespace {

using testing::read_fixture;
using testing::TempTree;

TEST(SteamRoot, ClientRegistryFile) {
    // The fixture also holds a SteamPath nested deeper, which is not the client's folder.
    const auto peer = Json::parse(read_fixture("peer_reading.json"));
    EXPECT_EQ(steam_path_from_registry_vdf(read_fixture("registry.vdf")),
              peer["registry.vdf"]["SteamPath"].get<std::string>());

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
    TempTree home;
    const auto none = [] { return std::optional<std::string>(); };
    const auto value = [] { return std::optional<std::string>("C:/Steam"); };

    EXPECT_FALSE(steam_root_source(none, home.root())());
    EXPECT_FALSE(steam_root_source(none, std::nullopt)());

    home.write(".steam/registry.vdf", read_fixture("registry.vdf"));
    EXPECT_EQ(steam_root_source(value, home.root())(), "C:/Steam");
    EXPECT_EQ(steam_root_source(none, home.root())(), "/home/player/.local/share/Steam");
    EXPECT_EQ(steam_root_source([] { return std::optional<std::string>(""); }, home.root())(),
              "/home/player/.local/share/Steam");

    // A client file that is not UTF-8 is not read.
    home.write(".steam/registry.vdf",
               "\"Registry\" { \"HKCU\" { \"Software\" { \"Valve\" { \"Steam\" { \"SteamPath\" \"/x\xFF\" } } } } }");
    EXPECT_FALSE(steam_root_source(none, home.root())());
}

TEST(SteamUtf8, ValidityAndLossyDecoding) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA7" "ay \xE2\x82\xAC \xF0\x9F\x8E\xAE", "\xC3\xA7" "ay \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},                     // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},          // surrogate
        {"\xE2\x82", fffd},                            // cut at the end: one replacement
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(to_utf8_lossy(in), out) << in;
        EXPECT_EQ(is_valid_utf8(in), in == out) << in;
        EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(in)));
    }
}

}  // namespace
}  // namespace tavrel::steam
