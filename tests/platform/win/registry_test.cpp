/*
 * Checks Registry against the real Windows registry, rooted at a random key under
 * HKEY_CURRENT_USER that each test owns. Value types and bytes round-trip, names ignore case,
 * missing keys and values fail, and deletions remove subtrees. A read-only handle cannot write,
 * and roots outside HKEY_CURRENT_USER are refused.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>

namespace tavrel::platform {
namespace {

// Each test keeps to a fresh key of its own under HKEY_CURRENT_USER, removed afterwards.
class WinRegistry : public testing::Test {
protected:
    void SetUp() override {
        // A random number in the key name keeps separate test runs apart.
        sub_ = "Software\\tavrel-tests\\" + std::to_string(std::random_device{}());
        registry_.emplace(std::wstring(L"HKEY_CURRENT_USER\\") + std::wstring(sub_.begin(), sub_.end()));
    }
    // A second Registry, rooted at HKEY_CURRENT_USER itself, deletes the test's subtree. Its
    // result is discarded, so cleanup cannot fail a test.
    void TearDown() override { (void)Registry(std::wstring(L"HKEY_CURRENT_USER")).delete_tree(sub_); }
    const Registry& reg() const { return *registry_; }
    std::string sub_;
    std::optional<Registry> registry_;
};

TEST_F(WinRegistry, ValuesKeepTheirTypesAndBytesAndNamesIgnoreCase) {
    ASSERT_TRUE(reg().set_string("Run", "Tavrel", "\"C:\\Program Files\\Tävrel\\tavrel.exe\" --autostart").ok());
    ASSERT_TRUE(reg().set_dword("Run", "Count", 0x01020304).ok());
    const uint8_t blob[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(reg().set_binary("Approved", "Tavrel", blob).ok());

    EXPECT_EQ(reg().read_string("run", "TAVREL"), "\"C:\\Program Files\\Tävrel\\tavrel.exe\" --autostart");
    auto dword = reg().read_value("Run", "count");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, RegType::dword);
    // The dword comes back little-endian, as 04 03 02 01.
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{4, 3, 2, 1}));
    auto binary = reg().read_value("Approved", "Tavrel");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->type, RegType::binary);
    EXPECT_EQ(binary->data, std::vector<uint8_t>(std::begin(blob), std::end(blob)));
    // REG_SZ as the system stores it: UTF-16LE with its NUL counted.
    auto sz = reg().read_value("Run", "Tavrel");
    ASSERT_TRUE(sz);
    // The stored bytes match what reg_sz_bytes builds, so the file-backed and Windows forms agree.
    EXPECT_EQ(sz->data, reg_sz_bytes("\"C:\\Program Files\\Tävrel\\tavrel.exe\" --autostart"));
    // A dword is not text.
    auto key = reg().open_key("Run");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->query_string("Count").ok());
}

TEST_F(WinRegistry, MissingKeysAndValuesFailAndDeletesRemoveThem) {
    EXPECT_FALSE(reg().open_key("Nowhere").ok());
    EXPECT_FALSE(reg().key_exists("Nowhere"));
    ASSERT_TRUE(reg().set_string("A\\B\\C", "v", "x").ok());
    // Creating A\B\C also made its ancestors, found here through a lower-case spelling.
    EXPECT_TRUE(reg().key_exists("a\\b"));
    ASSERT_TRUE(reg().delete_value("A\\B\\C", "v").ok());
    EXPECT_FALSE(reg().read_value("A\\B\\C", "v"));
    EXPECT_FALSE(reg().delete_value("A\\B\\C", "v").ok());

    ASSERT_TRUE(reg().set_string("A\\B\\C", "w", "y").ok());
    ASSERT_TRUE(reg().delete_tree("A").ok());
    EXPECT_FALSE(reg().key_exists("A"));
    // A second delete of the removed tree fails.
    EXPECT_FALSE(reg().delete_tree("A").ok());
}

TEST_F(WinRegistry, AReadKeyCannotWriteAndARootOutsideTheUsersCannotBeReached) {
    ASSERT_TRUE(reg().create_key("K").ok());
    auto read_only = reg().open_key("K", KeyAccess::read);
    ASSERT_TRUE(read_only);
    EXPECT_FALSE(read_only->set_string("v", "x").ok());

    // An empty root, another hive, a file path, and a name that only begins with HKEY_CURRENT_USER
    // are all refused, for both writes and existence checks.
    for (const wchar_t* root : {L"", L"HKEY_LOCAL_MACHINE\\Software", L"C:\\registry.json", L"HKEY_CURRENT_USERX"}) {
        Registry elsewhere{std::wstring(root)};
        EXPECT_FALSE(elsewhere.set_string("K", "v", "x").ok()) << std::filesystem::path(root).string();
        EXPECT_FALSE(elsewhere.key_exists(""));
    }
}

}  // namespace
}  // namespace tavrel::platform
