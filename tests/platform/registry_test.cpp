/*
 * Exercises a file-backed Registry. Each test writes through one Registry object and reads back
 * through it, or through a second one opened on the same JSON file. The tests cover how strings
 * are stored as UTF-16 bytes, how names fold ASCII case, how key access and deletion behave, how a
 * damaged or unreachable file is refused, and whether concurrent processes keep each other's
 * values. A last test checks how the current user's file path is chosen from environment
 * variables.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using test::read_text;
using test::write_text;

// A nested key path reused by several tests; creating it also creates its ancestors, as checked
// below.
constexpr std::string_view RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Each test gets a fresh temporary directory, and reg is bound to hkcu.json inside it. tmp must be
// declared before reg, because members are built in declaration order and reg's path is derived
// from tmp.
class RegistryTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    Registry reg{tmp / "hkcu.json"};
    // A second view of the same file, as another process would have.
    Registry other() const { return Registry(tmp / "hkcu.json"); }
};

TEST_F(RegistryTest, StringsAreUtf16WithTheNulCounted) {
    ASSERT_TRUE(reg.set_string(RUN, "Tavrel", "C:\\x ").ok());
    auto v = other().read_value(RUN, "Tavrel");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, RegType::sz);
    // Each ASCII character becomes a low byte followed by a zero high byte, and the last two zero
    // bytes are the counted NUL. So five characters give 12 bytes.
    EXPECT_EQ(v->data, (std::vector<uint8_t>{'C', 0, ':', 0, '\\', 0, 'x', 0, ' ', 0, 0, 0}));
    // Reading back as text strips the NUL but keeps the trailing blank.
    EXPECT_EQ(other().read_string(RUN, "Tavrel"), "C:\\x ");

    // Non-ASCII text takes one unit per BMP character and two for the rest.
    EXPECT_EQ(reg_sz_bytes("\xC3\xBC").size(), 4u);
    // 4 bytes is one UTF-16 unit plus the 2-byte NUL; 6 is a surrogate pair of two units plus the
    // NUL.
    EXPECT_EQ(reg_sz_bytes("\xF0\x9F\x8E\xB5").size(), 6u);
}

TEST_F(RegistryTest, ValueTypesReadAsTextOnlyWhenTheyAreText) {
    auto key = reg.create_key("Software\\Test");
    ASSERT_TRUE(key.ok());
    // A multi-string in UTF-16LE: "a" and its NUL, "b" and its NUL, then one more NUL ending the
    // list.
    std::vector<uint8_t> multi = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0};
    ASSERT_TRUE(key->set_value("multi", RegType::multi_sz, multi).ok());
    ASSERT_TRUE(key->set_value("expand", RegType::expand_sz, reg_sz_bytes("%HOME%")).ok());
    ASSERT_TRUE(key->set_binary("bin", std::vector<uint8_t>{'a', 0}).ok());
    ASSERT_TRUE(key->set_dword("num", 0x01020304).ok());
    // Five bytes, stored as given: two whole UTF-16 units and one lone byte, used for the
    // odd-length read below.
    ASSERT_TRUE(key->set_value("odd", RegType::sz, {'h', 0, 'i', 0, '!'}).ok());

    // A multi-string reads as its items joined by newlines, with the list terminator dropped.
    EXPECT_EQ(reg.read_string("Software\\Test", "multi"), "a\nb");
    EXPECT_EQ(reg.read_string("Software\\Test", "expand"), "%HOME%");
    // Binary data never reads as text, even when its bytes would form valid UTF-16.
    EXPECT_EQ(reg.read_string("Software\\Test", "bin"), std::nullopt);
    EXPECT_EQ(reg.read_string("Software\\Test", "odd"), "hi");  // a dangling byte is dropped
    // A dword is stored little-endian: 0x01020304 becomes 04 03 02 01.
    EXPECT_EQ(reg.read_value("Software\\Test", "num")->data, (std::vector<uint8_t>{4, 3, 2, 1}));
    auto as_text = key->query_string("num");
    // An open key's query_string also refuses a non-text type, reporting failure rather than
    // returning an empty string.
    EXPECT_FALSE(as_text.ok());
}

TEST_F(RegistryTest, NamesCompareWithoutAsciiCase) {
    ASSERT_TRUE(reg.set_string("Software\\Valve\\Steam", "SteamPath", "/games").ok());
    // Both the key path segments and the value name match regardless of ASCII case.
    EXPECT_EQ(reg.read_string("SOFTWARE\\valve\\STEAM", "steampath"), "/games");
    // Writing under a differently cased spelling reaches the existing key and value instead of
    // adding new ones.
    ASSERT_TRUE(reg.set_string("software\\VALVE\\steam", "STEAMPATH", "/other").ok());
    auto key = reg.open_key("Software\\Valve\\Steam");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key->query_string("SteamPath"), "/other");  // one value, replaced
    // Only ASCII folds: "İ" and "i" are different names.
    ASSERT_TRUE(reg.set_string("Software\\X", "\xC4\xB0", "dotted").ok());
    EXPECT_EQ(reg.read_string("Software\\X", "i"), std::nullopt);
}

TEST_F(RegistryTest, OpeningNeverCreatesAndAccessIsChecked) {
    // Opening a key that does not exist fails even with write access; only create_key makes keys.
    auto missing = reg.open_key(RUN, KeyAccess::write);
    ASSERT_FALSE(missing.ok());
    // Errors read like OS error strings; a missing key reports errno 2.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // The failed open left no trace: not even the top-level segment was made.
    EXPECT_FALSE(reg.key_exists("Software"));

    ASSERT_TRUE(reg.create_key(RUN).ok());
    EXPECT_TRUE(reg.key_exists("Software\\Microsoft"));  // ancestors are made too
    auto read_only = reg.open_key(RUN, KeyAccess::read);
    ASSERT_TRUE(read_only.ok());
    auto refused = read_only->set_string("Tavrel", "x");
    ASSERT_FALSE(refused.ok());
    // Writing through a read-only handle is refused with the message for errno 13.
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    auto write_only = reg.open_key(RUN, KeyAccess::write);
    ASSERT_TRUE(write_only.ok());
    EXPECT_FALSE(write_only->query_value("Tavrel").ok());

    // Paths with an empty segment, from a doubled separator or a leading one, are rejected.
    EXPECT_FALSE(reg.create_key("Software\\\\Bad").ok());
    EXPECT_FALSE(reg.create_key("\\Software").ok());
}

TEST_F(RegistryTest, DeletingValuesAndTrees) {
    ASSERT_TRUE(reg.set_string(RUN, "Tavrel", "a").ok());
    ASSERT_TRUE(reg.set_string(std::string(RUN) + "\\Sub", "v", "b").ok());
    // This key shares RUN as a string prefix but is a separate key, so deleting RUN's tree must
    // not remove it.
    ASSERT_TRUE(reg.set_string(std::string(RUN) + "Once", "v", "c").ok());

    // Value names are matched without ASCII case when deleting too.
    EXPECT_TRUE(reg.delete_value(RUN, "TAVREL").ok());
    EXPECT_EQ(reg.read_value(RUN, "Tavrel"), std::nullopt);
    EXPECT_FALSE(reg.delete_value(RUN, "Tavrel").ok());  // already gone

    // delete_tree removes the key and every subkey below it.
    ASSERT_TRUE(reg.delete_tree(RUN).ok());
    EXPECT_FALSE(reg.key_exists(RUN));
    EXPECT_FALSE(reg.key_exists(std::string(RUN) + "\\Sub"));
    EXPECT_EQ(reg.read_string(std::string(RUN) + "Once", "v"), "c");  // a sibling, not a subkey
    // Deleting a tree that is already gone is an error, not a no-op.
    EXPECT_FALSE(reg.delete_tree(RUN).ok());

    // A handle to a key deleted meanwhile cannot bring it back.
    auto key = reg.create_key("Software\\Gone");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(other().delete_tree("Software\\Gone").ok());
    // The old handle's write fails instead of recreating the key and its path in the file.
    EXPECT_FALSE(key->set_string("v", "x").ok());
    EXPECT_FALSE(reg.key_exists("Software\\Gone"));
}

TEST_F(RegistryTest, ADamagedFileIsRefusedNotOverwritten) {
    // The backing file is corrupted before any write.
    write_text(reg.file(), "{ not json");
    EXPECT_FALSE(reg.set_string(RUN, "Tavrel", "x").ok());
    // The write failed without replacing the file, so its bytes are unchanged.
    EXPECT_EQ(read_text(reg.file()), "{ not json");
    // Reading an unparsable file yields no value rather than an error.
    EXPECT_EQ(reg.read_string(RUN, "Tavrel"), std::nullopt);

    // An empty path, which current_user gives when no location is known, has no file to write.
    Registry unreachable{std::filesystem::path()};
    EXPECT_FALSE(unreachable.set_string(RUN, "Tavrel", "x").ok());
    EXPECT_FALSE(unreachable.create_key(RUN).ok());
}

TEST_F(RegistryTest, ProcessesWritingAtOnceKeepEachOthersValues) {
    // Each child writes 12 dword values with names unique to it, p0_0 through p3_11, into one key.
    // All 48 must be present afterwards, so a save from one process must not drop values another
    // process saved meanwhile.
    constexpr int kProcesses = 4, kValues = 12;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // After the fork, each child opens the file with its own Registry, as a separate
            // program would.
            Registry mine(tmp / "hkcu.json");
            bool ok = true;
            for (int i = 0; i < kValues; ++i)
                ok &= mine.set_dword("Software\\Race", "p" + std::to_string(p) + "_" + std::to_string(i),
                                     static_cast<uint32_t>(i)).ok();
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child's assertions cannot reach the parent's results, so a failed set_dword shows up
        // only through the exit status.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent's reg reads the file only after every child has ended.
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kValues; ++i)
            EXPECT_TRUE(reg.read_value("Software\\Race", "p" + std::to_string(p) + "_" + std::to_string(i)))
                << p << " " << i;
}

// TAVREL_REGISTRY_FILE wins when it is set; otherwise the file is registry-hkcu.json under
// TAVREL_PLATFORM_ROOT.
TEST(RegistryCurrentUser, IsRootedFromTheEnvironment) {
    test::ScopedEnv env;
    env.unset("TAVREL_REGISTRY_FILE").set("TAVREL_PLATFORM_ROOT", "/state");
    EXPECT_EQ(Registry::current_user().file(), std::filesystem::path("/state/registry-hkcu.json"));
    env.set("TAVREL_REGISTRY_FILE", "/tmp/r.json");
    EXPECT_EQ(Registry::current_user().file(), std::filesystem::path("/tmp/r.json"));
    // With none of these four variables set, no location is found and the path is empty.
    env.unset("TAVREL_REGISTRY_FILE").unset("TAVREL_PLATFORM_ROOT").unset("XDG_DATA_HOME").unset("HOME");
    EXPECT_TRUE(Registry::current_user().file().empty());
}

}  // namespace
}  // namespace tavrel::platform
