#pragma once
// The current user's registry (HKEY_CURRENT_USER), kept in one file. Keys and values carry the
// Windows value types and byte layouts (REG_SZ is UTF-16LE with its terminating NUL counted),
// and key and value names compare without regard to ASCII case, as on Windows.
//
// Every change is one locked read-modify-write of the whole file, replaced atomically, so two
// processes (the installer and the island) may write at once without losing each other's
// values. A key handle is a name and an access right; it holds no lock and no file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

enum class RegType : uint32_t {
    none = 0,
    sz = 1,
    expand_sz = 2,
    binary = 3,
    dword = 4,
    multi_sz = 7,
    qword = 11,
};

struct RegValue {
    RegType type = RegType::none;
    std::vector<uint8_t> data;
    bool operator==(const RegValue&) const = default;
};

// REG_SZ / REG_EXPAND_SZ data: UTF-16LE with the terminating NUL, 2 × (code units + 1) bytes.
std::vector<uint8_t> reg_sz_bytes(std::string_view text);

// The value as text when it is of a text type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ):
// UTF-16 decoded lossily, trailing NULs dropped; the NULs between the strings of a
// REG_MULTI_SZ become line feeds. Nothing for any other type.
std::optional<std::string> reg_value_text(const RegValue& value);

// KEY_READ, KEY_SET_VALUE, KEY_ALL_ACCESS.
enum class KeyAccess { read, write, all };

class Registry;

class RegistryKey {
public:
    const std::string& path() const { return path_; }

    // Fails with "No such file or directory (os error 2)" when the value (or the key) is gone.
    Result<RegValue> query_value(std::string_view name) const;
    // The value as text (see reg_value_text); fails also for a value of another type.
    Result<std::string> query_string(std::string_view name) const;

    Status set_value(std::string_view name, RegType type, std::vector<uint8_t> data) const;
    Status set_string(std::string_view name, std::string_view text) const;
    Status set_binary(std::string_view name, std::span<const uint8_t> data) const;
    Status set_dword(std::string_view name, uint32_t value) const;
    Status delete_value(std::string_view name) const;

private:
    friend class Registry;
    RegistryKey(std::filesystem::path file, std::string path, KeyAccess access)
        : file_(std::move(file)), path_(std::move(path)), access_(access) {}
    bool can_write() const { return access_ != KeyAccess::read; }
    bool can_read() const { return access_ != KeyAccess::write; }

    std::filesystem::path file_;
    std::string path_;
    KeyAccess access_;
};

class Registry {
public:
    // A registry kept in `file`. An empty path stands for a registry that cannot be reached:
    // every operation on it fails.
    explicit Registry(std::filesystem::path file) : file_(std::move(file)) {}

    // The current user's registry: $TAVREL_REGISTRY_FILE, else "registry-hkcu.json" in the
    // platform state folder. Resolved anew on every call, so tests can point it elsewhere.
    static Registry current_user();

    const std::filesystem::path& file() const { return file_; }

    // Key paths are '\'-separated ("Software\Microsoft\..."); the empty path is the root.
    // Opens the key with every right, creating it and its missing ancestors.
    Result<RegistryKey> create_key(std::string_view path) const;
    // Opens an existing key; fails with "No such file or directory (os error 2)" when missing.
    Result<RegistryKey> open_key(std::string_view path, KeyAccess access = KeyAccess::read) const;
    bool key_exists(std::string_view path) const;
    // Removes the key with all its values and subkeys.
    Status delete_tree(std::string_view path) const;

    // Shorthands: open (or create, for the setters) the key and act on one value.
    std::optional<RegValue> read_value(std::string_view key, std::string_view name) const;
    std::optional<std::string> read_string(std::string_view key, std::string_view name) const;
    Status set_string(std::string_view key, std::string_view name, std::string_view text) const;
    Status set_binary(std::string_view key, std::string_view name,
                      std::span<const uint8_t> data) const;
    Status set_dword(std::string_view key, std::string_view name, uint32_t value) const;
    Status delete_value(std::string_view key, std::string_view name) const;

private:
    std::filesystem::path file_;
};

}  // namespace tavrel::platform
