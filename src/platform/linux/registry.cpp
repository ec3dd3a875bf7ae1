/*
 * A Windows-style registry kept in one JSON file: keys are '\'-separated paths matched after ASCII
 * case folding, and each key holds named values of a type tag plus raw bytes. Each lookup loads
 * and parses the whole file. Each change goes through mutate, which takes an exclusive flock on a
 * sibling ".lock" file, reloads, applies a lambda and writes the file back only when the lambda
 * reports a change. Registry methods work by path and hand out RegistryKey handles that hold only
 * the file, the path in the caller's case and an access mode, so each handle call folds the path
 * again and reloads. A file that does not parse makes reads and changes fail with EIO.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "base/json.hpp"
#include "base/json_parse.hpp"
#include "base/utf.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace tavrel::platform {
namespace {

// One named value. The name keeps the case it was first written with, and lookups compare names
// ignoring ASCII case. For a dword, data holds four little-endian bytes.
struct StoredValue {
    std::string name;
    RegType type;
    std::vector<uint8_t> data;
};

// One key and its values, in insertion order. The map's folded path indexes it, while this path is
// what gets written back to the file.
struct StoredKey {
    std::string path;  // as first created
    std::vector<StoredValue> values;
};

// Keys by their case-folded path.
using Hive = std::map<std::string, StoredKey>;

// Written into each saved file as "format"; parse_hive reads only "keys".
constexpr int FILE_FORMAT = 1;
// The program keeps a handful of values here; a file this large was not written by it.
constexpr uint64_t hive_file_max_bytes = 16 << 20;

// Checks a '\'-separated key path and gives its folded form. Empty components are refused,
// as Windows refuses them.
Result<std::string> fold_key_path(std::string_view path) {
    // An empty path is the root key and passes unchecked.
    if (!path.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = path.find('\\', start);
            if (end == std::string_view::npos) end = path.size();
            // Refuses a leading '\' (end 0 == start 0), a doubled one and a trailing one: for
            // "a\", start becomes 2 and the search gives end 2.
            if (end == start) return os_error(EINVAL);
            if (end == path.size()) break;
            start = end + 1;
        }
    }
    // create_key cuts this folded text at separator offsets found in the unfolded path, so the
    // folding has to keep each character's offset.
    return ascii_lower(path);
}

// Two lowercase digits per byte, high nibble first: {0x1f, 0xa0} gives "1fa0", and no bytes give
// "".
std::string to_hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Accepts either case of hex digit. An odd length or any other character gives nullopt, and ""
// gives an empty vector.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// A file that does not read as our format is refused rather than overwritten, so a damaged
// file never turns into an empty registry on the next write.
Result<Hive> parse_hive(const std::string& text) {
    // Any parse failure becomes a null Json, which fails the object check below and so yields EIO.
    Json doc = parse_json_limited<Json>(text).value_or(Json());
    if (!doc.is_object() || !doc.contains("keys") ||
        !doc["keys"].is_array())
        return os_error(EIO);
    Hive hive;
    for (const Json& k : doc["keys"]) {
        // Each key needs a string "path". "values" may be absent, but when present it must be an
        // array whose entries have a string name, an unsigned type and hex data.
        if (!k.is_object() || !k.contains("path") || !k["path"].is_string()) return os_error(EIO);
        StoredKey key{k["path"].get<std::string>(), {}};
        if (k.contains("values")) {
            if (!k["values"].is_array()) return os_error(EIO);
            for (const Json& v : k["values"]) {
                if (!v.is_object() || !v.contains("name") || !v["name"].is_string() ||
                    !v.contains("type") || !v["type"].is_number_unsigned() ||
                    !v.contains("data") || !v["data"].is_string())
                    return os_error(EIO);
                auto data = from_hex(v["data"].get<std::string>());
                if (!data) return os_error(EIO);
                key.values.push_back(
                    {v["name"].get<std::string>(), static_cast<RegType>(v["type"].get<uint32_t>()),
                     std::move(*data)});
            }
        }
        // A stored path must pass the same checks as a caller's. An empty one folds to "", the
        // root key.
        auto folded = fold_key_path(key.path);
        if (!folded) return os_error(EIO);
        // Two entries that fold to the same path leave only the later one.
        hive[*folded] = std::move(key);
    }
    return hive;
}

// Keys come out in map order, which is sorted by folded path, each with its original-case path.
// The output is indented by two spaces.
std::string serialize_hive(const Hive& hive) {
    Json keys = Json::array();
    for (const auto& [folded, key] : hive) {
        Json values = Json::array();
        for (const auto& v : key.values)
            values.push_back(
                {{"name", v.name}, {"type", static_cast<uint32_t>(v.type)}, {"data", to_hex(v.data)}});
        keys.push_back({{"path", key.path}, {"values", std::move(values)}});
    }
    Json doc = {{"format", FILE_FORMAT}, {"keys", std::move(keys)}};
    return doc.dump(2);
}

Result<Hive> load_hive(const std::filesystem::path& file) {
    // An empty file path comes from current_user when no state folder exists, and it fails every
    // operation with ENOENT.
    if (file.empty()) return os_error(ENOENT);
    int err;
    auto text = read_regular_file(file, hive_file_max_bytes, &err);
    if (!text) {
        // A missing file is an empty registry, so the first change creates the file. Other read
        // errors pass through.
        if (err == ENOENT) return Hive{};
        return error(text.error());
    }
    return parse_hive(*text);
}

// The root key always exists, with or without values of its own.
bool has_key(const Hive& hive, const std::string& folded) {
    return folded.empty() || hive.count(folded) > 0;
}

// For the root, this inserts an empty "" entry when it is absent, so values can be set on the
// root. On reads the insertion only touches the local copy.
StoredKey* find_key(Hive& hive, const std::string& folded) {
    auto it = hive.find(folded);
    if (it != hive.end()) return &it->second;
    if (folded.empty()) return &hive[""];
    return nullptr;
}

// Returns the first match. set_value never adds a second value with the same folded name.
StoredValue* find_value(StoredKey& key, std::string_view name) {
    for (auto& v : key.values)
        if (equal_ignore_ascii_case(v.name, name)) return &v;
    return nullptr;
}

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file) {
        std::string lock_path = file.string() + ".lock";
        fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            err_ = errno;
            return;
        }
        // Retries when a signal interrupts the wait. Any other error is kept in err_, and the open
        // descriptor is left for the destructor to close.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            err_ = errno;
            return;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int error() const { return err_; }

private:
    int fd_ = -1;
    int err_ = 0;
};

// One change of the registry: lock, read, change, replace, unlock. `change` returns false
// (with no error) when nothing needs writing.
template <class Change>
Status mutate(const std::filesystem::path& file, Change&& change) {
    if (file.empty()) return os_error(ENOENT);
    // The directory must exist before the lock file beside the registry file can be created.
    if (auto made = create_dirs(file.parent_path()); !made) return made;
    // Locking before loading keeps two processes' read-change-write sequences from interleaving,
    // where one would overwrite the other's change.
    FileLock lock(file);
    if (lock.error()) return os_error(lock.error());
    auto hive = load_hive(file);
    if (!hive) return error(hive.error());
    // An error from the lambda aborts before any write.
    Result<bool> changed = change(*hive);
    if (!changed) return error(changed.error());
    // Nothing changed: the file is left untouched and is not even created.
    if (!*changed) return {};
    return write_file_atomic(file, serialize_hive(*hive));
}

}  // namespace

// UTF-16LE code units plus a two-byte terminator: "A" gives 41 00 00 00, and "" gives 00 00.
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

// Builds code units from little-endian byte pairs, so an odd trailing byte is dropped. It then
// strips every trailing NUL, which removes multi_sz's double terminator, and turns inner NULs into
// newlines: "a\0b\0\0" gives "a\nb".
std::optional<std::string> reg_value_text(const RegValue& value) {
    if (value.type != RegType::sz && value.type != RegType::expand_sz &&
        value.type != RegType::multi_sz)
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

Registry Registry::current_user() {
    // The environment variable counts only when it holds an absolute path. Otherwise the file goes
    // in the state folder, and failing that the path is empty.
    if (const char* file = std::getenv("TAVREL_REGISTRY_FILE"); file && file[0] == '/')
        return Registry(file);
    if (auto dir = platform_state_dir()) return Registry(*dir / "registry-hkcu.json");
    return Registry({});
}

Result<RegistryKey> Registry::create_key(std::string_view path) const {
    // The path is checked before locking, so a bad path writes nothing.
    auto folded = fold_key_path(path);
    if (!folded) return error(folded.error());
    // Walks the separators and adds each missing ancestor under its original-case prefix. With "a"
    // present, "A\B\C" adds "a\b" stored as "A\B" and "a\b\c" stored as "A\B\C". An empty path
    // adds nothing and writes nothing.
    Status made = mutate(file_, [&](Hive& hive) -> Result<bool> {
        bool changed = false;
        size_t pos = 0;
        while (pos < path.size()) {
            size_t end = path.find('\\', pos);
            if (end == std::string_view::npos) end = path.size();
            std::string prefix = folded->substr(0, end);
            if (!hive.count(prefix)) {
                hive[prefix] = StoredKey{std::string(path.substr(0, end)), {}};
                changed = true;
            }
            pos = end + 1;
        }
        return changed;
    });
    if (!made) return error(made.error());
    // The handle always gets full access, whatever the key's history.
    return RegistryKey(file_, std::string(path), KeyAccess::all);
}

Result<RegistryKey> Registry::open_key(std::string_view path, KeyAccess access) const {
    auto folded = fold_key_path(path);
    if (!folded) return error(folded.error());
    auto hive = load_hive(file_);
    if (!hive) return error(hive.error());
    // Existence is checked only here. The key may be deleted later, and each handle call then
    // fails with ENOENT.
    if (!has_key(*hive, *folded)) return os_error(ENOENT);
    return RegistryKey(file_, std::string(path), access);
}

// Any error, including a damaged file, reads as false.
bool Registry::key_exists(std::string_view path) const { return open_key(path).ok(); }

Status Registry::delete_tree(std::string_view path) const {
    auto folded = fold_key_path(path);
    if (!folded) return error(folded.error());
    return mutate(file_, [&](Hive& hive) -> Result<bool> {
        if (!has_key(hive, *folded)) return os_error(ENOENT);
        // Deleting the root empties the whole registry.
        if (folded->empty()) {
            hive.clear();
            return true;
        }
        // Matching on folded + "\" removes descendants without touching siblings that share a
        // prefix: deleting "ab" keeps "abc".
        std::string below = *folded + "\\";
        for (auto it = hive.begin(); it != hive.end();) {
            if (it->first == *folded || it->first.starts_with(below))
                it = hive.erase(it);
            else
                ++it;
        }
        return true;
    });
}

// A missing key, a missing value and an unreadable file all collapse to nullopt.
std::optional<RegValue> Registry::read_value(std::string_view key, std::string_view name) const {
    auto k = open_key(key, KeyAccess::read);
    if (!k) return std::nullopt;
    auto v = k->query_value(name);
    if (!v) return std::nullopt;
    return std::move(v).value();
}

std::optional<std::string> Registry::read_string(std::string_view key,
                                                 std::string_view name) const {
    auto v = read_value(key, name);
    if (!v) return std::nullopt;
    return reg_value_text(*v);
}

Status Registry::set_string(std::string_view key, std::string_view name,
                            std::string_view text) const {
    // Creating the key and setting the value are two separate locked writes. If the key is deleted
    // between them, set_value fails with ENOENT.
    auto k = create_key(key);
    if (!k) return error(k.error());
    return k->set_string(name, text);
}

Status Registry::set_binary(std::string_view key, std::string_view name,
                            std::span<const uint8_t> data) const {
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
    // Opens without creating, so a missing key gives ENOENT.
    auto k = open_key(key, KeyAccess::write);
    if (!k) return error(k.error());
    return k->delete_value(name);
}

Result<RegValue> RegistryKey::query_value(std::string_view name) const {
    if (!can_read()) return os_error(EACCES);
    auto folded = fold_key_path(path_);
    if (!folded) return error(folded.error());
    auto hive = load_hive(file_);
    if (!hive) return error(hive.error());
    // For a root with no entry, find_key inserts an empty one into the local copy, so the lookup
    // ends in ENOENT from find_value.
    StoredKey* key = find_key(*hive, *folded);
    if (!key) return os_error(ENOENT);
    StoredValue* v = find_value(*key, name);
    if (!v) return os_error(ENOENT);
    // The data is moved out of the local copy, which is discarded afterwards.
    return RegValue{v->type, std::move(v->data)};
}

Result<std::string> RegistryKey::query_string(std::string_view name) const {
    auto v = query_value(name);
    if (!v) return error(v.error());
    auto text = reg_value_text(*v);
    // A value that exists but is not of a string type gives EINVAL.
    if (!text) return os_error(EINVAL);
    return std::move(*text);
}

Status RegistryKey::set_value(std::string_view name, RegType type,
                              std::vector<uint8_t> data) const {
    if (!can_write()) return os_error(EACCES);
    auto folded = fold_key_path(path_);
    if (!folded) return error(folded.error());
    return mutate(file_, [&](Hive& hive) -> Result<bool> {
        // A key deleted since it was opened stays deleted; the write fails.
        StoredKey* key = find_key(hive, *folded);
        if (!key) return os_error(ENOENT);
        // An existing value keeps the case of its stored name and takes the new type and data. A
        // new value is appended. The file is written even when the bytes are unchanged.
        if (StoredValue* v = find_value(*key, name)) {
            v->type = type;
            v->data = std::move(data);
        } else {
            key->values.push_back({std::string(name), type, std::move(data)});
        }
        return true;
    });
}

Status RegistryKey::set_string(std::string_view name, std::string_view text) const {
    return set_value(name, RegType::sz, reg_sz_bytes(text));
}

Status RegistryKey::set_binary(std::string_view name, std::span<const uint8_t> data) const {
    return set_value(name, RegType::binary, std::vector<uint8_t>(data.begin(), data.end()));
}

Status RegistryKey::set_dword(std::string_view name, uint32_t value) const {
    // Little-endian: 0x01020304 is stored as 04 03 02 01.
    return set_value(name, RegType::dword,
                     {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

Status RegistryKey::delete_value(std::string_view name) const {
    if (!can_write()) return os_error(EACCES);
    auto folded = fold_key_path(path_);
    if (!folded) return error(folded.error());
    return mutate(file_, [&](Hive& hive) -> Result<bool> {
        StoredKey* key = find_key(hive, *folded);
        if (!key) return os_error(ENOENT);
        // Removes the first value whose name matches ignoring case. With no match, ENOENT is
        // returned and nothing is written.
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (equal_ignore_ascii_case(it->name, name)) {
                key->values.erase(it);
                return true;
            }
        }
        return os_error(ENOENT);
    });
}

}  // namespace tavrel::platform
