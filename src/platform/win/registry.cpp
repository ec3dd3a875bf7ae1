// The system's registry. A Registry's "file" names where its keys are rooted:
// "HKEY_CURRENT_USER", or a key below it ("HKEY_CURRENT_USER\Software\...", which tests use
// to keep to a corner of their own); anything else cannot be reached. A key handle is a name
// and an access right, as on the other platforms: each call opens the key anew.
#include "platform/registry.hpp"

#include <windows.h>

#include "base/utf.hpp"
#include "platform/os_error.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {
namespace {

constexpr std::wstring_view kCurrentUser = L"HKEY_CURRENT_USER";

// The key's path below HKEY_CURRENT_USER, or nothing when the root is not in it.
std::optional<std::wstring> subkey(const std::filesystem::path& root, std::string_view path) {
    std::wstring_view r = root.native();
    if (r.size() < kCurrentUser.size() || ::_wcsnicmp(r.data(), kCurrentUser.data(), kCurrentUser.size()) != 0)
        return std::nullopt;
    r.remove_prefix(kCurrentUser.size());
    if (!r.empty() && r.front() != L'\\') return std::nullopt;
    std::wstring out(r.empty() ? r : r.substr(1));
    if (!path.empty()) {
        if (!out.empty()) out += L'\\';
        out += win::wide(path);
    }
    return out;
}

REGSAM sam_of(KeyAccess access) {
    switch (access) {
        case KeyAccess::read: return KEY_READ;
        case KeyAccess::write: return KEY_SET_VALUE;
        default: return KEY_ALL_ACCESS;
    }
}

// An open key, closed when it goes out of scope.
struct OpenKey {
    HKEY key = nullptr;
    ~OpenKey() {
        if (key) ::RegCloseKey(key);
    }
};

LSTATUS open(const std::filesystem::path& root, std::string_view path, REGSAM sam, OpenKey& out) {
    auto sub = subkey(root, path);
    if (!sub) return ERROR_FILE_NOT_FOUND;
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, sub->c_str(), 0, sam, &out.key);
}

Status status_of(LSTATUS rc) {
    if (rc != ERROR_SUCCESS) return os_error(static_cast<int>(rc));
    return {};
}

}  // namespace

std::vector<uint8_t> reg_sz_bytes(std::string_view text) {
    std::u16string units = utf8_to_utf16(text);
    std::vector<uint8_t> out;
    out.reserve((units.size() + 1) * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::optional<std::string> reg_value_text(const RegValue& value) {
    if (value.type != RegType::sz && value.type != RegType::expand_sz && value.type != RegType::multi_sz)
        return std::nullopt;
    std::u16string units;
    units.reserve(value.data.size() / 2);
    for (size_t i = 0; i + 1 < value.data.size(); i += 2)
        units += static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    if (value.type == RegType::multi_sz)
        for (char16_t& u : units)
            if (u == u'\0') u = u'\n';
    return utf16_to_utf8_lossy(units);
}

Registry Registry::current_user() { return Registry(std::wstring(kCurrentUser)); }

Result<RegistryKey> Registry::create_key(std::string_view path) const {
    auto sub = subkey(file_, path);
    if (!sub) return os_error(ERROR_FILE_NOT_FOUND);
    OpenKey key;
    if (LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, sub->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &key.key, nullptr);
        rc != ERROR_SUCCESS)
        return os_error(static_cast<int>(rc));
    return RegistryKey(file_, std::string(path), KeyAccess::all);
}

Result<RegistryKey> Registry::open_key(std::string_view path, KeyAccess access) const {
    OpenKey key;
    if (LSTATUS rc = open(file_, path, sam_of(access), key); rc != ERROR_SUCCESS) return os_error(static_cast<int>(rc));
    return RegistryKey(file_, std::string(path), access);
}

bool Registry::key_exists(std::string_view path) const { return open_key(path).ok(); }

Status Registry::delete_tree(std::string_view path) const {
    auto sub = subkey(file_, path);
    if (!sub) return os_error(ERROR_FILE_NOT_FOUND);
    if (sub->empty()) return os_error(ERROR_ACCESS_DENIED);  // never the whole of the user's registry
    LSTATUS rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, sub->c_str());
    if (rc != ERROR_SUCCESS) return os_error(static_cast<int>(rc));
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
    rc = ::RegDeleteKeyW(HKEY_CURRENT_USER, sub->c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return os_error(static_cast<int>(rc));
    return {};
}

std::optional<RegValue> Registry::read_value(std::string_view key, std::string_view name) const {
    auto k = open_key(key, KeyAccess::read);
    if (!k) return std::nullopt;
    auto v = k->query_value(name);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

std::optional<std::string> Registry::read_string(std::string_view key, std::string_view name) const {
    auto v = read_value(key, name);
    if (!v) return std::nullopt;
    return reg_value_text(*v);
}

Status Registry::set_string(std::string_view key, std::string_view name, std::string_view text) const {
    auto k = create_key(key);
    if (!k) return error(k.error());
    return k->set_string(name, text);
}

Status Registry::set_binary(std::string_view key, std::string_view name, std::span<const uint8_t> data) const {
    auto k = create_key(key);
    if (!k) return error(k.error());
    return k->set_binary(name, data);
}

Status Registry::set_dword(std::string_view key, std::string_view name, uint32_t value) const {
    auto k = create_key(key);
    if (!k) return error(k.error());
    return k->set_dword(name, value);
}

Status Registry::delete_value(std::string_view key, std::string_view name) const {
    auto k = open_key(key, KeyAccess::write);
    if (!k) return error(k.error());
    return k->delete_value(name);
}

Result<RegValue> RegistryKey::query_value(std::string_view name) const {
    if (!can_read()) return os_error(ERROR_ACCESS_DENIED);
    OpenKey key;
    if (LSTATUS rc = open(file_, path_, KEY_QUERY_VALUE, key); rc != ERROR_SUCCESS)
        return os_error(static_cast<int>(rc));
    const std::wstring wname = win::wide(name);
    for (;;) {
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = ::RegQueryValueExW(key.key, wname.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return os_error(static_cast<int>(rc));
        std::vector<uint8_t> data(size);
        rc = ::RegQueryValueExW(key.key, wname.c_str(), nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) continue;  // it grew in between
        if (rc != ERROR_SUCCESS) return os_error(static_cast<int>(rc));
        data.resize(size);
        return RegValue{static_cast<RegType>(type), std::move(data)};
    }
}

Result<std::string> RegistryKey::query_string(std::string_view name) const {
    auto v = query_value(name);
    if (!v) return error(v.error());
    auto text = reg_value_text(*v);
    if (!text) return os_error(ERROR_INVALID_DATATYPE);
    return std::move(*text);
}

Status RegistryKey::set_value(std::string_view name, RegType type, std::vector<uint8_t> data) const {
    if (!can_write()) return os_error(ERROR_ACCESS_DENIED);
    OpenKey key;
    if (LSTATUS rc = open(file_, path_, KEY_SET_VALUE, key); rc != ERROR_SUCCESS) return status_of(rc);
    return status_of(::RegSetValueExW(key.key, win::wide(name).c_str(), 0, static_cast<DWORD>(type), data.data(),
                                      static_cast<DWORD>(data.size())));
}

Status RegistryKey::set_string(std::string_view name, std::string_view text) const {
    return set_value(name, RegType::sz, reg_sz_bytes(text));
}

Status RegistryKey::set_binary(std::string_view name, std::span<const uint8_t> data) const {
    return set_value(name, RegType::binary, std::vector<uint8_t>(data.begin(), data.end()));
}

Status RegistryKey::set_dword(std::string_view name, uint32_t value) const {
    return set_value(name, RegType::dword,
                     {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 24)});
}

Status RegistryKey::delete_value(std::string_view name) const {
    if (!can_write()) return os_error(ERROR_ACCESS_DENIED);
    OpenKey key;
    if (LSTATUS rc = open(file_, path_, KEY_SET_VALUE, key); rc != ERROR_SUCCESS) return status_of(rc);
    return status_of(::RegDeleteValueW(key.key, win::wide(name).c_str()));
}

}  // namespace tavrel::platform
