#pragma once
// The settings store: the whole settings tree in memory behind one mutex, and settings.json on
// disk (two-space indent, members in ascending byte order of their keys, the two secrets
// sealed for the current user).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "platform/data_protection.hpp"

namespace tavrel::settings {

inline constexpr std::string_view SESSION_KEY_POINTER = "/claude/sessionKey";
inline constexpr std::string_view CLIENT_SECRET_POINTER = "/discord/clientSecret";
inline constexpr std::string_view LANGUAGE_POINTER = "/general/language";

// Roaming application data + identifier + "settings.json"; "./settings.json" when the known
// folder cannot be resolved.
std::filesystem::path settings_path();

// RFC 6901 lookup: the empty pointer is the whole document; otherwise the pointer starts with
// '/', "~1" stands for '/' and "~0" for '~', array elements go by decimal index.
const SortedJson* find(const SortedJson& doc, std::string_view pointer);

// The literal path form of Settings::set: leading '/' removed, the rest split at every '/',
// tokens taken as they are (no "~" decoding, empty tokens are empty keys); every node on the
// way that is not an object becomes one.
void set_path(SortedJson& doc, std::string_view path, SortedJson value);

// True exactly when "/general/language" is the text "tr".
bool language_tr(const SortedJson& doc);

// The file form of a document, the secrets sealed; fails when a secret cannot be sealed
// (never written in the clear) or the JSON writer refuses the document.
Result<std::string> file_text(const SortedJson& doc, const platform::DataProtection& protection);

// A file's text as a document: the empty object unless it parses within the nesting limit,
// secrets opened (a secret that cannot be opened reads as "").
SortedJson parse_file_text(std::string_view text, const platform::DataProtection& protection);

// True when the text holds something but not a document parse_file_text can read: the file
// is then kept aside rather than overwritten.
bool damaged_file_text(std::string_view text);

// Where a damaged settings file is kept: the same name with ".damaged" added.
std::filesystem::path damaged_path(const std::filesystem::path& path);

class Settings {
public:
    // `keep_aside`: the file at `path` is damaged; the first write moves it to damaged_path
    // first, so what the user had is never lost without a word.
    Settings(std::filesystem::path path, SortedJson value, platform::DataProtection protection,
             bool keep_aside = false);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // A copy of the value at the pointer, or nothing. No disk access.
    std::optional<SortedJson> get(std::string_view pointer) const;

    // Stores one value by literal path and rewrites the file. Failures are not the caller's:
    // the memory copy keeps the change and one diagnostic line tells what the file missed.
    void set(std::string_view path, SortedJson value);

    // A deep copy of the whole document.
    SortedJson snapshot() const;

    // Writes the document as the file (folder created first), then replaces the memory copy
    // and sets LANGUAGE_TR. On failure nothing has changed and the error text is returned.
    Status replace(SortedJson value);

private:
    Status write_locked(const SortedJson& doc);

    const std::filesystem::path path_;
    const platform::DataProtection protection_;
    std::mutex write_mutex_;  // one file writer at a time; taken before value_mutex_
    mutable std::mutex value_mutex_;
    SortedJson value_;
    bool keep_aside_;  // under write_mutex_
};

// Reads the store from the file at `path` (never fails; see parse_file_text) and sets
// LANGUAGE_TR from it. Nothing is written; a damaged file is kept aside at the first write.
std::shared_ptr<Settings> load(std::filesystem::path path,
                               platform::DataProtection protection =
                                   platform::DataProtection::current_user());
std::shared_ptr<Settings> load();

// A reader for workers; it keeps the store alive.
SettingFn setting_reader(std::shared_ptr<const Settings> settings);

}  // namespace tavrel::settings
