/*
 * Keeps the settings as one JSON tree in memory and mirrors it into settings.json, looking values
 * up by RFC 6901 pointer and storing them by literal path. load reads the file once, opens the two
 * secrets and sets LANGUAGE_TR. After that, get and snapshot copy out under value_mutex_, and set
 * and replace rewrite the whole file under write_mutex_, sealing the secrets on the way out. When
 * the file was damaged, the first write moves it aside before the new file is written.
 */
#include "settings/settings.hpp"

#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "program/app_dirs.hpp"
#include "program/flags.hpp"

namespace tavrel::settings {
namespace {

// The values sealed on the way to disk and opened on the way in; file_text and parse_file_text
// both walk this list.
constexpr std::string_view SECRET_POINTERS[] = {SESSION_KEY_POINTER, CLIENT_SECRET_POINTER};

// Undoes RFC 6901 escaping in one token: "~0" gives '~' and "~1" gives '/', while a '~' at the end
// or before any other character makes the token invalid. Example: "a~1b~0" gives "a/b~".
std::optional<std::string> decode_token(std::string_view raw) {
    std::string token;
    token.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '~') {
            token += raw[i];
            continue;
        }
        if (i + 1 >= raw.size()) return std::nullopt;
        if (raw[i + 1] == '0')
            token += '~';
        else if (raw[i + 1] == '1')
            token += '/';
        else
            return std::nullopt;
        // Skips the escape's second character, which was just consumed.
        ++i;
    }
    return token;
}

// Only a plain decimal index passes: empty text, any non-digit and a leading zero on more than one
// digit are refused, so "0" and "12" pass while "01" and "-1" do not.
std::optional<size_t> array_index(std::string_view token) {
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    size_t index = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        // Refuses before index * 10 + digit could pass SIZE_MAX; the bound allows for the largest
        // digit, 9.
        if (index > (SIZE_MAX - 9) / 10) return std::nullopt;
        index = index * 10 + static_cast<size_t>(c - '0');
    }
    return index;
}

// find walks the tree read-only; the const is cast away because the document passed in is itself
// mutable.
SortedJson* find_mutable(SortedJson& doc, std::string_view pointer) {
    return const_cast<SortedJson*>(find(doc, pointer));
}

}  // namespace

std::filesystem::path settings_path() {
    if (auto dir = common::roaming_app_dir()) return *dir / "settings.json";
    return std::filesystem::path(".") / "settings.json";
}

// Walks one token at a time, going into objects by key and into arrays by index. Example: "/a/0"
// on {"a":[5]} takes token "a" to the array, then token "0" to 5, and returns it because that
// token ended the pointer.
const SortedJson* find(const SortedJson& doc, std::string_view pointer) {
    if (pointer.empty()) return &doc;
    // A nonempty pointer must start with '/', so "a" is refused rather than read as a key.
    if (pointer[0] != '/') return nullptr;
    const SortedJson* node = &doc;
    size_t pos = 1;
    for (;;) {
        size_t end = pointer.find('/', pos);
        if (end == std::string_view::npos) end = pointer.size();
        auto token = decode_token(pointer.substr(pos, end - pos));
        if (!token) return nullptr;
        if (node->is_object()) {
            auto it = node->find(*token);
            if (it == node->end()) return nullptr;
            node = &*it;
        } else if (node->is_array()) {
            auto index = array_index(*token);
            if (!index || *index >= node->size()) return nullptr;
            node = &(*node)[*index];
        } else {
            // A scalar has no children, so any further token misses.
            return nullptr;
        }
        // "/" ends here after one empty token and yields the member with the empty key.
        if (end == pointer.size()) return node;
        pos = end + 1;
    }
}

void set_path(SortedJson& doc, std::string_view path, SortedJson value) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    SortedJson* node = &doc;
    for (;;) {
        size_t end = path.find('/');
        std::string token(path.substr(0, end));
        // Every node on the way, the document itself included, becomes an empty object when it is
        // not one. Setting "a/b" on {"a":1} therefore drops the 1 and gives {"a":{"b":value}}.
        if (!node->is_object()) *node = SortedJson::object();
        if (end == std::string_view::npos) {
            (*node)[token] = std::move(value);
            return;
        }
        node = &(*node)[token];  // a missing member starts as null and becomes an object above
        path.remove_prefix(end + 1);
    }
}

bool language_tr(const SortedJson& doc) {
    const SortedJson* lang = find(doc, LANGUAGE_POINTER);
    return lang && lang->is_string() && lang->get_ref<const std::string&>() == "tr";
}

Result<std::string> file_text(const SortedJson& doc, const platform::DataProtection& protection) {
    // Seals a copy, so the memory document keeps its secrets readable.
    SortedJson out = doc;
    for (std::string_view pointer : SECRET_POINTERS) {
        SortedJson* secret = find_mutable(out, pointer);
        // Absent, non-text and empty secrets are written as they stand.
        if (!secret || !secret->is_string() || secret->get_ref<const std::string&>().empty())
            continue;
        auto sealed = platform::protect_text(protection, secret->get_ref<const std::string&>());
        // One secret that cannot be sealed fails the whole text, so no file gets a secret in the
        // clear.
        if (!sealed) return error(sealed.error());
        *secret = std::move(*sealed);
    }
    // A document the writer refuses makes dump throw; that becomes an error here instead of
    // escaping.
    try {
        return out.dump(2);
    } catch (const SortedJson::exception& e) {
        return error(e.what());
    }
}

namespace {

// Settings files are a few kilobytes; one this large was not written by us.
constexpr uint64_t settings_file_max_bytes = 4 << 20;

// Editors on Windows start a UTF-8 file with a byte-order mark; the JSON begins after it.
std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

}  // namespace

bool damaged_file_text(std::string_view text) {
    text = without_byte_order_mark(text);
    // Empty or whitespace-only text is not damaged, so the first write simply overwrites it; any
    // other text must parse.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
    return !parse_json_limited<SortedJson>(text).has_value();
}

std::filesystem::path damaged_path(const std::filesystem::path& path) {
    // Appends instead of replacing the extension: "settings.json" becomes "settings.json.damaged".
    std::filesystem::path aside = path;
    aside += ".damaged";
    return aside;
}

SortedJson parse_file_text(std::string_view text, const platform::DataProtection& protection) {
    // Deeper documents are refused here: every copy and write of the tree is recursive.
    auto parsed = parse_json_limited<SortedJson>(without_byte_order_mark(text));
    // Unparseable text reads as the empty object; whether the file is kept aside is decided
    // separately by damaged_file_text.
    if (!parsed) return SortedJson::object();
    SortedJson doc = std::move(*parsed);
    for (std::string_view pointer : SECRET_POINTERS) {
        SortedJson* secret = find_mutable(doc, pointer);
        // Only text secrets are opened; other kinds stay as they are.
        if (secret && secret->is_string())
            *secret = platform::reveal_text(protection, secret->get_ref<const std::string&>());
    }
    return doc;
}

Settings::Settings(std::filesystem::path path, SortedJson value,
                   platform::DataProtection protection, bool keep_aside)
    : path_(std::move(path)), protection_(std::move(protection)), value_(std::move(value)), keep_aside_(keep_aside) {}

std::optional<SortedJson> Settings::get(std::string_view pointer) const {
    // Copies under the lock, so the returned value stays valid while set or replace change the
    // tree.
    std::lock_guard lock(value_mutex_);
    const SortedJson* found = find(value_, pointer);
    if (!found) return std::nullopt;
    return *found;
}

// Runs with write_mutex_ held, which keep_aside_ relies on. The order is folder, text, moving the
// damaged file aside, then the write. A failure before the move succeeds leaves keep_aside_ set,
// so the next write tries the move again.
Status Settings::write_locked(const SortedJson& doc) {
    if (auto made = platform::create_dirs(path_.parent_path()); !made) return made;
    auto text = file_text(doc, protection_);
    if (!text) return error(text.error());
    if (keep_aside_) {
        std::error_code ec;
        // The error_code form reports a failed move as a value instead of an exception.
        std::filesystem::rename(path_, damaged_path(path_), ec);
        // Gone meanwhile is fine; a file that cannot be moved is not overwritten either.
        if (ec && ec != std::errc::no_such_file_or_directory) return platform::os_error(ec);
        // Reported only when a file was actually moved.
        if (!ec) diag("settings: the unreadable settings file is kept as " + damaged_path(path_).filename().string());
        // Cleared once handled, so later writes replace the file in place.
        keep_aside_ = false;
    }
    return platform::write_file_atomic(path_, *text);
}

void Settings::set(std::string_view path, SortedJson value) {
    // write_mutex_ is taken before value_mutex_, the same order replace uses, so the two cannot
    // deadlock.
    std::lock_guard write(write_mutex_);
    // Held across the write, so a reader never sees a document the file does not have yet.
    std::lock_guard lock(value_mutex_);
    // The memory copy changes before the write and stays changed when the write fails.
    set_path(value_, path, std::move(value));
    if (auto written = write_locked(value_); !written) diag("settings: " + written.error());
}

SortedJson Settings::snapshot() const {
    std::lock_guard lock(value_mutex_);
    return value_;
}

Status Settings::replace(SortedJson value) {
    // Writes the file before touching memory, so a failed write leaves value_ and LANGUAGE_TR as
    // they were. Readers may still see the old document until the swap below.
    std::lock_guard write(write_mutex_);
    if (auto written = write_locked(value); !written) return written;
    // Read before value is moved into value_.
    bool tr = language_tr(value);
    {
        std::lock_guard lock(value_mutex_);
        value_ = std::move(value);
    }
    common::LANGUAGE_TR.store(tr, std::memory_order_relaxed);
    return {};
}

SettingFn setting_reader(std::shared_ptr<const Settings> settings) {
    // The lambda owns the shared_ptr, so the store lives as long as any copy of the reader.
    return [settings = std::move(settings)](std::string_view pointer) { return settings->get(pointer); };
}

std::shared_ptr<Settings> load(std::filesystem::path path, platform::DataProtection protection) {
    int err = 0;
    // err tells why no text came back; its code decides below whether the file counts as refused.
    auto text = platform::read_regular_file(path, settings_file_max_bytes, &err);
    // A file that gave no text starts from the empty object.
    SortedJson doc = text ? parse_file_text(*text, protection) : SortedJson::object();
    // A file that is not one or far too large is kept aside like a damaged one, not written over.
    const bool refused =
        err == platform::not_regular_error || err == EISDIR || err == platform::too_large_error;
    // Any other read failure is neither refused nor damaged, so the first write just writes the
    // file.
    const bool damaged = refused || (text && damaged_file_text(*text));
    if (damaged) diag("settings: the settings file could not be read; starting from the defaults");
    // Set before the store is handed out, so texts made from here on follow the file's language.
    common::LANGUAGE_TR.store(language_tr(doc), std::memory_order_relaxed);
    return std::make_shared<Settings>(std::move(path), std::move(doc), std::move(protection), damaged);
}

// Uses the default protection for the current user.
std::shared_ptr<Settings> load() { return load(settings_path()); }

}  // namespace tavrel::settings
