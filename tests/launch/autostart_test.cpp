/*
 * Checks switching autostart on and off, repairing it and reading whether it is on, against a test
 * registry and a desktop autostart entry kept in a temporary folder. Each test gets a fresh
 * fixture: one registry and one temporary folder, seen through two sign-in places, one that also
 * writes the desktop's entry file and one with only the Run value. Table-driven tests clear the
 * registry's "Software" tree and the entry file before each case, so no case sees what an earlier
 * one wrote.
 */
#include "launch/autostart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_registry.hpp"

namespace tavrel::lib {
namespace {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;
using platform::reg_sz_bytes;

// The exact bytes that enabling, and a repair that rewrites, store as the approved record; the
// tests compare against them byte for byte.
const std::vector<uint8_t> APPROVED = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Members are initialised in declaration order: reg refers into test_registry, and install,
// entry_file and places are built from tmp and reg, so those must stay declared first.
class AutostartTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::TestRegistry test_registry;
    const platform::Registry& reg = test_registry.registry();
    fs::path install = tmp / "Programs/Tavrel";
    // The file that places' entry writes: its folder and name joined, as passed to AutostartEntry
    // below.
    fs::path entry_file = tmp / "config/autostart/com.halvo.tavrel.desktop";
    SignInPlaces places{reg, platform::AutostartEntry(tmp / "config/autostart", "com.halvo.tavrel.desktop")};
    // Where the desktop keeps no list of its own: the Run value alone.
    SignInPlaces run_only{reg, platform::AutostartEntry(std::nullopt, "com.halvo.tavrel.desktop")};

    // The program the desktop starts at sign-in; nothing without an entry.
    std::optional<fs::path> started() const {
        // Nothing is started both when the file is absent and when it cannot be read as a shell
        // link, such as a folder in its place.
        if (!fs::exists(entry_file)) return std::nullopt;
        auto link = platform::read_shell_link(entry_file);
        if (!link) return std::nullopt;
        return link->target;
    }

    // Absent (nullopt) when the Run key or the value does not exist.
    std::optional<RegValue> run_value() const { return reg.read_value(RUN_KEY, AUTOSTART_VALUE); }
    std::optional<RegValue> approved() const {
        return reg.read_value(STARTUP_APPROVED_KEY, AUTOSTART_VALUE);
    }
};

TEST_F(AutostartTest, EnableWritesPathWithOneSpaceAndTheApprovedRecord) {
    // The stored text is the path plus exactly one space; the size check expects two bytes per
    // character with a terminator: "/opt/x/Tavrel.exe " is 18 characters, so 2 × (18 + 1) = 38
    // bytes.
    ASSERT_TRUE(set_autostart(run_only, "/opt/x/Tavrel.exe", true).ok());
    EXPECT_EQ(run_value(), (RegValue{RegType::sz, reg_sz_bytes("/opt/x/Tavrel.exe ")}));
    EXPECT_EQ(run_value()->data.size(), 2u * (18 + 1));
    EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED}));
    EXPECT_TRUE(autostart_registered(run_only));
}

TEST_F(AutostartTest, DisableRemovesOnlyTheRunValueAndNeverFails) {
    // Switching off when nothing was ever written still succeeds; afterwards only the Run value
    // goes, and the approved record stays.
    EXPECT_TRUE(set_autostart(run_only, "/opt/x/Tavrel.exe", false).ok());  // nothing there yet
    ASSERT_TRUE(set_autostart(run_only, "/opt/x/Tavrel.exe", true).ok());
    EXPECT_TRUE(set_autostart(run_only, "/opt/x/Tavrel.exe", false).ok());
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED}));
    EXPECT_FALSE(autostart_registered(run_only));
}

TEST_F(AutostartTest, ARunKeyThatCannotBeMadeIsTheError) {
#ifdef _WIN32
    // The system refuses a lasting key below a volatile one.
    test::TestRegistry volatile_root;
    ASSERT_TRUE(test::make_volatile_key(volatile_root.key()));
    const SignInPlaces blocked{volatile_root.registry(), run_only.desktop};
    const std::string why = "(os error 1021)";  // ERROR_CHILD_MUST_BE_VOLATILE
#else
    test::write_text(tmp / "file", "");
    // The registry file would lie below a regular file, so creating its key fails with ENOTDIR;
    // the desktop entry is the same one places writes.
    const SignInPlaces blocked{platform::Registry(tmp / "file/hkcu.json"), places.desktop};
    const std::string why = "Not a directory (os error 20)";
#endif
    auto r = set_autostart(blocked, "/opt/x/Tavrel.exe", true);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), ::testing::EndsWith(why));
    // A failed Run key leaves no desktop entry behind.
    EXPECT_EQ(started(), std::nullopt);
    EXPECT_FALSE(autostart_registered(blocked));
    EXPECT_FALSE(set_autostart(blocked, "/opt/x/Tavrel.exe", false).ok());

#ifndef _WIN32
    // Switching off still takes the desktop's entry away: that is what the desktop acts on.
    ASSERT_TRUE(set_autostart(places, "/opt/x/Tavrel.exe", true).ok());
    // Switching off reports the Run key's failure, yet the entry written by the enable just before
    // is gone.
    EXPECT_FALSE(set_autostart(blocked, "/opt/x/Tavrel.exe", false).ok());
    EXPECT_EQ(started(), std::nullopt);
#endif
}

TEST_F(AutostartTest, RepairRewritesOnlyValuesPointingElsewhere) {
    const std::string exe = (install / "Tavrel.exe").string();
    std::string upper = exe;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::optional<RegValue> stored;
        bool rewritten;
    } cases[] = {
        {"as written by enable", RegValue{RegType::sz, reg_sz_bytes(exe + " ")}, false},
        {"in double quotes", RegValue{RegType::sz, reg_sz_bytes("\"" + exe + "\"")}, false},
        {"quotes inside white space", RegValue{RegType::sz, reg_sz_bytes(" \t\"\"" + exe + "\"  \n")}, false},
        {"other letter case", RegValue{RegType::sz, reg_sz_bytes(upper)}, false},
        {"arguments after the path", RegValue{RegType::sz, reg_sz_bytes(exe + " --settings")}, true},
        {"another folder", RegValue{RegType::sz, reg_sz_bytes("/old/place/Tavrel.exe ")}, true},
        {"expandable text elsewhere", RegValue{RegType::expand_sz, reg_sz_bytes("%X%\\Tavrel.exe")}, true},
        {"not text", RegValue{RegType::binary, {1, 2, 3}}, false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        (void)reg.delete_tree("Software");
        if (c.stored) {
            ASSERT_TRUE(reg.create_key(RUN_KEY)->set_value(AUTOSTART_VALUE, c.stored->type, c.stored->data).ok());
        }

        repair_autostart(run_only, install);

        if (c.rewritten) {
            EXPECT_EQ(run_value(), (RegValue{RegType::sz, reg_sz_bytes(exe + " ")})) << c.name;
            EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED})) << c.name;
        } else {
            EXPECT_EQ(run_value(), c.stored) << c.name;
            // A repair that leaves the value alone writes no approved record either.
            EXPECT_EQ(approved(), std::nullopt) << c.name;
        }
    }
}

TEST_F(AutostartTest, RegisteredMeansARunValueThatReadsAsText) {
    EXPECT_FALSE(autostart_registered(run_only));
    // A binary value does not count as registered, while a multi-string one does.
    ASSERT_TRUE(reg.create_key(RUN_KEY)->set_value(AUTOSTART_VALUE, RegType::binary, {0}).ok());
    EXPECT_FALSE(autostart_registered(run_only));
    ASSERT_TRUE(reg.create_key(RUN_KEY)->set_value(AUTOSTART_VALUE, RegType::multi_sz, reg_sz_bytes("/x")).ok());
    EXPECT_TRUE(autostart_registered(run_only));
}

TEST(AutostartEntryTest, TheDesktopsOwnListIsKeptOnlyWhereNothingReadsTheRunValue) {
    test::ScopedEnv env;
    // On POSIX the entry's file lives under XDG_CONFIG_HOME/autostart.
    env.set("XDG_CONFIG_HOME", (fs::temp_directory_path() / "config").string());
    const auto entry = platform::AutostartEntry::current_user("com.halvo.tavrel.desktop");
#ifdef _WIN32
    // The system starts what the Run value names.
    EXPECT_FALSE(entry.used());
    EXPECT_EQ(entry.file(), std::nullopt);
    EXPECT_FALSE(entry.read());
    // On Windows the entry is unused, yet writing and removing it still report success.
    EXPECT_TRUE(entry.write(autostart_link("C:\\x\\Tavrel.exe")).ok());
    EXPECT_TRUE(entry.remove().ok());
#else
    EXPECT_TRUE(entry.used());
    EXPECT_EQ(entry.file(), fs::temp_directory_path() / "config/autostart/com.halvo.tavrel.desktop");
    env.unset("XDG_CONFIG_HOME").unset("HOME");
    // With neither XDG_CONFIG_HOME nor HOME there is nowhere to keep the entry, so it is unused.
    EXPECT_FALSE(platform::AutostartEntry::current_user("com.halvo.tavrel.desktop").used());
#endif
}

// The desktop's own autostart entry beside the Run value: Linux desktops only.
#ifndef _WIN32
TEST_F(AutostartTest, TheDesktopsEntryFollowsTheRunValue) {
    // Quotes, a dollar sign and a percent sign check that the entry's target round-trips unaltered
    // through writing and reading.
    const fs::path exe = "/opt/a \"b\" $c 100%/Tavrel.exe";
    ASSERT_TRUE(set_autostart(places, exe, true).ok());
    EXPECT_EQ(reg.read_string(RUN_KEY, AUTOSTART_VALUE), exe.string() + " ");
    auto link = platform::read_shell_link(entry_file);
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->target, exe);
    // The entry's working folder is the program's own folder.
    EXPECT_EQ(link->workdir, exe.parent_path());
    EXPECT_EQ(link->icon, "com.halvo.tavrel");
    EXPECT_TRUE(autostart_registered(places));

    ASSERT_TRUE(set_autostart(places, exe, false).ok());
    EXPECT_FALSE(fs::exists(entry_file));
    EXPECT_FALSE(reg.read_value(RUN_KEY, AUTOSTART_VALUE));
    // A second switch-off, with both the value and the entry already gone, still succeeds.
    EXPECT_TRUE(set_autostart(places, exe, false).ok());  // both already gone
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenFailsTheEnable) {
    // A file where the autostart folder belongs makes writing the entry fail, and that failure
    // fails the whole enable.
    test::write_text(tmp / "config/autostart", "a file where the folder belongs");
    auto r = set_autostart(places, "/opt/x/Tavrel.exe", true);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), ::testing::HasSubstr("(os error "));
    EXPECT_FALSE(autostart_registered(places));
}

TEST_F(AutostartTest, OnNeedsTheRunValueAndAnEntryTheDesktopHasNotSwitchedOff) {
    const std::string exec = "[Desktop Entry]\nType=Application\nName=Tavrel\nExec=/opt/x/Tavrel.exe\n";
    struct Case {
        const char* name;
        bool run_value;
        std::optional<std::string> entry;
        bool on;
    } cases[] = {
        {"both", true, exec, true},
        {"no entry", true, std::nullopt, false},
        {"no Run value", false, exec, false},
        {"hidden", true, exec + "Hidden=true\n", false},
        {"switched off by the session's settings", true, exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"switched on by them", true, exec + "X-GNOME-Autostart-enabled=true\nHidden=false\n", true},
    };
    for (const auto& c : cases) {
        (void)reg.delete_tree("Software");
        fs::remove(entry_file);
        if (c.run_value) {
            ASSERT_TRUE(reg.set_string(RUN_KEY, AUTOSTART_VALUE, "/opt/x/Tavrel.exe "));
        }
        if (c.entry) test::write_text(entry_file, *c.entry);
        EXPECT_EQ(autostart_registered(places), c.on) << c.name;
    }
    // A folder where the entry belongs is no entry.
    fs::remove(entry_file);
    // A folder at the entry's path is not read as an entry, so autostart is off.
    fs::create_directories(entry_file);
    EXPECT_FALSE(autostart_registered(places));
}

TEST_F(AutostartTest, RepairWritesAMissingOrStrayEntryButNeverSwitchesOn) {
    const fs::path installed = install / "Tavrel.exe";
    const std::string other = "[Desktop Entry]\nType=Application\nName=Tavrel\nExec=/old/Tavrel.exe\n";
    struct Case {
        const char* name;
        std::optional<std::string> run_value;
        std::optional<std::string> entry;
        std::optional<fs::path> started;
    } cases[] = {
        {"Run value right, entry missing", installed.string() + " ", std::nullopt, installed},
        {"Run value right, entry elsewhere", installed.string() + " ", other, installed},
        {"Run value elsewhere, entry missing", "/old/Tavrel.exe ", std::nullopt, installed},
        {"entry switched off by the desktop stays off", installed.string() + " ", other + "Hidden=true\n",
         fs::path("/old/Tavrel.exe")},
        {"no Run value: nothing written", std::nullopt, std::nullopt, std::nullopt},
        {"no Run value: a stray entry is left", std::nullopt, other, fs::path("/old/Tavrel.exe")},
    };
    for (const auto& c : cases) {
        (void)reg.delete_tree("Software");
        fs::remove(entry_file);
        if (c.run_value) {
            ASSERT_TRUE(reg.set_string(RUN_KEY, AUTOSTART_VALUE, *c.run_value));
        }
        if (c.entry) test::write_text(entry_file, *c.entry);

        repair_autostart(places, install);

        EXPECT_EQ(started(), c.started) << c.name;
        if (c.run_value) {
            // Whenever a Run value exists, repair leaves it naming the install path with one
            // trailing space.
            EXPECT_EQ(reg.read_string(RUN_KEY, AUTOSTART_VALUE), installed.string() + " ") << c.name;
        }
    }
}

#endif

}  // namespace
}  // namespace tavrel::lib
