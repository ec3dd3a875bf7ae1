/*
 * Tests the system commands list_monitors and setup_info through a command rig with a fake shell
 * backend and a registry kept in a file. list_monitors is checked for the reply it builds from the
 * backend's monitors and named primary, including when either request fails. setup_info is checked
 * for its report of launch mode, version, installed version, install folder and whether start at
 * sign-in is set up. Each case builds a fresh rig.
 */
#include "launch/system_commands.hpp"

#include <gtest/gtest.h>

#include "launch/autostart.hpp"
#include "support/command_rig.hpp"

namespace tavrel::lib {
namespace {

using test::CommandRig;

// Turns a command result into one comparable string. It gives "unknown" when the call returns no
// result, the value on success, and the error after "! " on failure.
std::string answer(CommandRig& rig, const std::string& name) {
    auto a = rig.call(name);
    if (!a) return "unknown";
    return a->ok() ? a->value() : "! " + a->error();
}

TEST(ListMonitors, ReportsTheWindowSystemsMonitorsAndTheNamedPrimary) {
    const std::vector<shell::Monitor> two = {
        {"DP-1", {0, 0}, {1920, 1080}, 1.0},
        {"HDMI-1", {1920, 0}, {2560, 1440}, 1.5},  // scaled: still the physical size
    };
    struct Case {
        const char* what;
        std::vector<shell::Monitor> monitors;
        std::optional<std::string> primary;
        const char* failing;
        std::string reply;
    };
    // A monitor is primary only when its name equals the backend's primary name. A failing monitor
    // list gives an empty array, a failing primary request marks no monitor as primary, and a
    // monitor without a name gets an empty id.
    const Case cases[] = {
        {"second primary", two, "HDMI-1", nullptr,
         R"([{"id":"DP-1","width":1920,"height":1080,"primary":false},)"
         R"({"id":"HDMI-1","width":2560,"height":1440,"primary":true}])"},
        {"list fails", two, "HDMI-1", "monitors", "[]"},
        {"primary request fails", two, "HDMI-1", "primary_monitor",
         R"([{"id":"DP-1","width":1920,"height":1080,"primary":false},)"
         R"({"id":"HDMI-1","width":2560,"height":1440,"primary":false}])"},
        {"unnamed and no primary", {{std::nullopt, {0, 0}, {800, 600}, 1.0}}, std::nullopt, nullptr,
         R"([{"id":"","width":800,"height":600,"primary":false}])"},
        {"no monitor", {}, std::nullopt, nullptr, "[]"},
    };
    for (const auto& c : cases) {
        CommandRig rig;
        rig.shell->backend().set_monitors(c.monitors, c.primary);
        // Makes the named backend request fail with the message "gone".
        if (c.failing) rig.shell->backend().fail(c.failing, "gone");
        EXPECT_EQ(answer(rig, "list_monitors"), c.reply) << c.what;
    }

    // A shell started unprepared has no main window, and list_monitors then answers an empty
    // array.
    test::FakeShell windowless({}, test::FakeShell::Start::unprepared);
    EXPECT_EQ(list_monitors(windowless.app()).dump(), "[]") << "no window main";
}

TEST(SetupInfo, ModeVersionInstalledCopyFolderAndSignInEntry) {
    using platform::RegType;
    namespace fs = std::filesystem;
#ifdef _WIN32
    // The system starts what the Run value names; a folder name whose UTF-16 does not decode.
    constexpr bool RUN_VALUE_ALONE = true;
    const fs::path not_utf8 = L"d\xD800";
    const std::string sep = "\\";
#else
    // The session starts only what its autostart entry names; a folder name that is not UTF-8.
    constexpr bool RUN_VALUE_ALONE = false;
    const fs::path not_utf8 = "d\xFF";
    const std::string sep = "/";
#endif
    struct Case {
        const char* what;
        LaunchMode mode;
        std::function<void(const platform::Registry&, const fs::path& dir)> arrange;
        // The JSON text expected for the installed version, either null or a quoted string.
        std::string installed;
        bool autostart;
        fs::path data_home = "data";  // under the rig's root
        std::string data_home_text = "data";  // as the reply writes it
        bool desktop_entry = true;  // the desktop's autostart entry is there
    };
    const auto nothing = [](const auto&, const auto&) {};
    // The installed field holds the DisplayVersion text only when the uninstall entry stores it as
    // a string and the executable exists in the install folder. autostart is true when the Run
    // value is plain or expandable text. Where RUN_VALUE_ALONE is false, the desktop's autostart
    // entry must also be present.
    const Case cases[] = {
        {"fresh machine, setup", LaunchMode::Setup, nothing, "null", false},
        {"app", LaunchMode::App, nothing, "null", false},
        {"uninstall", LaunchMode::Uninstall, nothing, "null", false},
        {"entry without the executable", LaunchMode::Setup,
         [](const auto& reg, const auto&) { ASSERT_TRUE(reg.set_string(UNINSTALL_KEY, "DisplayVersion", "0.1.1").ok()); },
         "null", false},
        {"entry and executable", LaunchMode::Setup,
         [](const auto& reg, const auto& dir) {
             ASSERT_TRUE(reg.set_string(UNINSTALL_KEY, "DisplayVersion", "0.1.1").ok());
             test::write_text(dir / "Tavrel.exe", "");
         },
         R"("0.1.1")", false},
        {"version that is not text", LaunchMode::Setup,
         [](const auto& reg, const auto& dir) {
             ASSERT_TRUE(reg.set_dword(UNINSTALL_KEY, "DisplayVersion", 1).ok());
             test::write_text(dir / "Tavrel.exe", "");
         },
         "null", false},
        {"run value as text", LaunchMode::App,
         [](const auto& reg, const auto&) { ASSERT_TRUE(reg.set_string(RUN_KEY, "Tavrel", "/elsewhere/x ").ok()); },
         "null", true},
        {"run value expandable text", LaunchMode::App,
         [](const auto& reg, const auto&) {
             auto key = reg.create_key(RUN_KEY);
             ASSERT_TRUE(key.ok());
             ASSERT_TRUE(key->set_value("tavrel", RegType::expand_sz, platform::reg_sz_bytes("%X%")).ok());
         },
         "null", true},
        {"run value binary", LaunchMode::App,
         [](const auto& reg, const auto&) {
             const uint8_t bytes[] = {1, 2};
             ASSERT_TRUE(reg.set_binary(RUN_KEY, "Tavrel", bytes).ok());
         },
         "null", false},
        {"run value without the desktop's entry", LaunchMode::App,
         [](const auto& reg, const auto&) { ASSERT_TRUE(reg.set_string(RUN_KEY, "Tavrel", "/elsewhere/x ").ok()); },
         "null", RUN_VALUE_ALONE, "data", "data", false},
        // A folder name the system cannot give as UTF-8 still answers, with a replacement character.
        {"install folder not UTF-8", LaunchMode::Setup, nothing, "null", false, not_utf8, "d\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        CommandRig rig(c.mode);
        const auto dir = rig.root / c.data_home / "Programs" / "Tavrel";
        // Points the rig at the case's folder, so the reply's dir is this path.
        rig.install_folder = dir;
        std::string dir_text = rig.root.path().string() + sep + c.data_home_text + sep + "Programs" + sep + "Tavrel";
        // Doubles each backslash, as the JSON reply escapes it. The step of two skips over both
        // characters, so "C:\a" becomes "C:\\a" and the inserted backslash is not found again.
        for (size_t at = 0; (at = dir_text.find('\\', at)) != std::string::npos; at += 2) dir_text.insert(at, "\\");
        // Opens a registry on the rig's own registry file, so the command reads whatever arrange
        // wrote.
        c.arrange(platform::Registry(rig.registry_file()), dir);
        if (c.desktop_entry)
            test::write_text(rig.root / "config/autostart/com.halvo.tavrel.desktop",
                             "[Desktop Entry]\nType=Application\nName=Tavrel\nExec=/elsewhere/x\n");
        const std::string mode = std::string(launch_mode_text(c.mode));
        EXPECT_EQ(answer(rig, "setup_info"),
                  R"({"mode":")" + mode + R"(","version":"0.1.2","installed":)" + c.installed +
                      R"(,"dir":")" + dir_text + R"(","autostart":)" + (c.autostart ? "true" : "false") + "}")
            << c.what;
    }
}

}  // namespace
}  // namespace tavrel::lib
