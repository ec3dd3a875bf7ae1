#pragma once
// A user registry of a test's own: a file in a temporary folder, or on Windows (a marked seam),
// where the registry is the system's, a key of its own under the user's
// ("HKEY_CURRENT_USER\Software\tavrel-tests\<name>"), removed with it. Nothing outside it is
// ever written.

#include <filesystem>
#include <string>

#include "platform/registry.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {

class TestRegistry {
public:
    TestRegistry() = default;
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;
    ~TestRegistry() {
#ifdef _WIN32
        (void)platform::Registry(L"HKEY_CURRENT_USER").delete_tree(key());
#endif
    }

    // What a Registry of this one is made from.
    std::filesystem::path root() const {
#ifdef _WIN32
        return "HKEY_CURRENT_USER\\" + key();
#else
        return dir_ / "hkcu.json";
#endif
    }
    const platform::Registry& registry() const { return registry_; }
    // Its key below the user's registry (on Windows).
    std::string key() const { return "Software\\tavrel-tests\\" + dir_.path().filename().string(); }

private:
    TempDir dir_;
    platform::Registry registry_{root()};
};

#ifdef _WIN32
// Windows only: makes `key` below HKEY_CURRENT_USER volatile, so the system refuses it every
// lasting subkey.
bool make_volatile_key(const std::string& key);
#endif

}  // namespace tavrel::test
