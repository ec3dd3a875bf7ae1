/*
 * Tests start-at-sign-in registration in a registry kept as a JSON file in a temporary folder.
 * Enabling writes the executable path into the Run value plus a record under the startup-approved
 * key, and disabling removes only the Run value. Repair rewrites a Run value that names something
 * other than the installed executable. Registered means the Run value reads as text.
 */
#include "lib/autostart.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrel::lib {
namespace {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;
using platform::reg_sz_bytes;

// The exact bytes that enable is expected to store under the startup-approved key.
const std::vector<uint8_t> APPROVED = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class AutostartTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    platform::Registry reg{tmp / "hkcu.json"};
    fs::path install = tmp / "Programs/Tavrel";

    // Both helpers read the same value name, one under the Run key and one under the
    // startup-approved key.
    std::optional<RegValue> run_value() const { return reg.read_value(RUN_KEY, AUTOSTART_VALUE); }
    std::optional<RegValue> approved() const {
        return reg.read_value(STARTUP_APPROVED_KEY, AUTOSTART_VALUE);
    }
};

TEST_F(AutostartTest, EnableWritesPathWithOneSpaceAndTheApprovedRecord) {
    ASSERT_TRUE(set_autostart(reg, "/opt/x/Tavrel.exe", true).ok());
    EXPECT_EQ(run_value(), (RegValue{RegType::sz, reg_sz_bytes("/opt/x/Tavrel.exe ")}));
    // Eighteen characters of path and trailing space plus a terminator, at two bytes each, give 38
    // bytes.
    EXPECT_EQ(run_value()->data.size(), 2u * (18 + 1));
    EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED}));
    EXPECT_TRUE(autostart_registered(reg));
}

TEST_F(AutostartTest, DisableRemovesOnlyTheRunValueAndNeverFails) {
    // Disabling when no value exists still succeeds.
    EXPECT_TRUE(set_autostart(reg, "/opt/x/Tavrel.exe", false).ok());  // nothing there yet
    ASSERT_TRUE(set_autostart(reg, "/opt/x/Tavrel.exe", true).ok());
    EXPECT_TRUE(set_autostart(reg, "/opt/x/Tavrel.exe", false).ok());
    EXPECT_EQ(run_value(), std::nullopt);
    // The approved record written by enable remains after disable.
    EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED}));
    EXPECT_FALSE(autostart_registered(reg));
}

TEST_F(AutostartTest, ARunKeyThatCannotBeMadeIsTheError) {
    test::write_text(tmp / "file", "");
    // The registry file would sit under a regular file, so its folder cannot be made, and both
    // enable and disable fail with that system error.
    platform::Registry blocked(tmp / "file/hkcu.json");
    auto r = set_autostart(blocked, "/opt/x/Tavrel.exe", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
    EXPECT_FALSE(set_autostart(blocked, "/opt/x/Tavrel.exe", false).ok());
}

TEST_F(AutostartTest, RepairRewritesOnlyValuesPointingElsewhere) {
    const std::string exe = (install / "Tavrel.exe").string();
    std::string upper = exe;
    // An upper-case copy of the path, for the case where only letter case differs.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Some values are kept because they name the installed executable: bare with a trailing space,
    // quoted, surrounded by white space, or in other letter case. Arguments after the path,
    // another folder, or expandable text pointing elsewhere cause a rewrite. Values that are not
    // text, or absent ones, are left alone.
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

        repair_autostart(reg, install);

        if (c.rewritten) {
            EXPECT_EQ(run_value(), (RegValue{RegType::sz, reg_sz_bytes(exe + " ")})) << c.name;
            // A rewrite also writes the approved record, just as enable does.
            EXPECT_EQ(approved(), (RegValue{RegType::binary, APPROVED})) << c.name;
        } else {
            EXPECT_EQ(run_value(), c.stored) << c.name;
            EXPECT_EQ(approved(), std::nullopt) << c.name;
        }
    }
}

TEST_F(AutostartTest, RegisteredMeansARunValueThatReadsAsText) {
    EXPECT_FALSE(autostart_registered(reg));
    ASSERT_TRUE(reg.create_key(RUN_KEY)->set_value(AUTOSTART_VALUE, RegType::binary, {0}).ok());
    EXPECT_FALSE(autostart_registered(reg));
    // A multi-string value counts as text, while the binary value did not.
    ASSERT_TRUE(reg.create_key(RUN_KEY)->set_value(AUTOSTART_VALUE, RegType::multi_sz, reg_sz_bytes("/x")).ok());
    EXPECT_TRUE(autostart_registered(reg));
}

}  // namespace
}  // namespace tavrel::lib
