/*
 * Works out which Steam app is being installed or updated, and how far along it is, by reading the
 * Steam client's files. `read_steam_download` gets the root and asks `log_record` for the newest
 * active record in the content log tail; that record is cached by the log's size and survives a
 * few failed reads. It then reads the library list through a `StampedFile` and turns it into
 * folders. The first folder that holds the app's manifest gives a flat key table. `steam_snapshot`
 * joins the record and the table into names, phase and byte counters.
 */
#include "steam/steam_files.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/utf.hpp"

namespace tavrel::steam {

namespace fs = std::filesystem;

namespace {

// The app id follows this marker and runs up to the next space.
constexpr std::string_view app_marker = "] AppID ";

// Valid UTF-8 is exactly what a lossy decoding leaves unchanged.
bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

// One optional "+", then decimal digits only, no overflow past `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    // Only one leading "+" is dropped, so "+" alone or "++5" gives no number.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // value * 10 + digit <= max exactly when value <= (max - digit) / 10. With max 4294967295
        // and value 429496729, digit 5 passes (limit 429496729) and digit 6 fails (limit
        // 429496728).
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Calls f(line) for each line, split at "\n" with one "\r" before it dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (true) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A "\r" is dropped only before a "\n", so a last line without a newline keeps its
        // trailing "\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Text that ends in "\n" still yields one empty last line.
        f(line);
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// The pieces between double quotes. A line of the form TAB "path" TAB TAB "D:\x" gives five parts:
// TAB, path, two TABs, D:\x and an empty one, so the key is parts[1] and the value is parts[3].
std::vector<std::string_view> split_quotes(std::string_view line) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t q = line.find('"');
        parts.push_back(line.substr(0, q));
        if (q == std::string_view::npos) return parts;
        line.remove_prefix(q + 1);
    }
}

}  // namespace

std::optional<std::string> read_file_tail(const fs::path& path, uint64_t max_bytes) {
    auto tail = platform::read_regular_file_tail(path, max_bytes);
    if (!tail) return std::nullopt;
    return std::move(*tail);
}

// A missing file never matches the stored stamp, so its state is set again on each call.
const std::optional<std::string>& StampedFile::read(const fs::path& path, uint64_t max_bytes) {
    const auto stamp = platform::file_stamp(path);
    if (stamp && stamp == stamp_ && path == path_) return text_;
    path_ = path;
    stamp_ = stamp;
    // Cleared before the read, so a file that vanished, grew too large or is not UTF-8 yields
    // nothing. It is then stamped and not read again until it changes.
    text_.reset();
    if (!stamp) return text_;
    auto text = platform::read_regular_file(path, max_bytes);
    if (text && is_valid_utf8(*text)) text_ = std::move(*text);
    return text_;
}

// Items are split at ", " and trimmed, and the first item that starts with `key` decides, even
// when it has no "/". The number is the text between its first and second "/": "download 12/300/x"
// gives 300.
uint64_t steam_log_field_total(std::string_view text, std::string_view key) {
    while (true) {
        const size_t sep = text.find(", ");
        const std::string_view item = trim_unicode_whitespace(text.substr(0, sep));
        if (item.starts_with(key)) {
            std::string_view rest = item.substr(key.size());
            const size_t slash = rest.find('/');
            if (slash == std::string_view::npos) return 0;
            rest.remove_prefix(slash + 1);
            const std::string_view piece = trim_unicode_whitespace(rest.substr(0, rest.find('/')));
            return parse_unsigned(piece, std::numeric_limits<uint64_t>::max()).value_or(0);
        }
        if (sep == std::string_view::npos) return 0;
        text.remove_prefix(sep + 2);
    }
}

// Line numbers count from 0 within the tail. The index keeps one record per app, in the order each
// app is first seen.
std::vector<SteamAppRecord> parse_content_log_records(std::string_view tail) {
    std::vector<SteamAppRecord> records;
    std::unordered_map<uint32_t, size_t> index;  // app id -> place in `records`
    uint64_t number = 0;
    for_each_line(tail, [&](std::string_view line) {
        const uint64_t this_line = number++;
        const size_t at = line.find(app_marker);
        if (at == std::string_view::npos) return;
        std::string_view piece = line.substr(at + app_marker.size());
        // Only text up to a second marker counts, so a line naming two apps is read for the first
        // one.
        piece = piece.substr(0, piece.find(app_marker));
        const size_t space = piece.find(' ');
        if (space == std::string_view::npos) return;
        // The id must fit in 32 bits; "4294967296" drops the line.
        const auto id = parse_unsigned(piece.substr(0, space), std::numeric_limits<uint32_t>::max());
        if (!id) return;
        const std::string_view rest = piece.substr(space + 1);

        // A record is made for any line naming an app, even when no event below matches; it then
        // stays inactive with an empty state.
        const auto [slot, fresh] = index.try_emplace(static_cast<uint32_t>(*id), records.size());
        if (fresh) records.push_back(SteamAppRecord{.app_id = static_cast<uint32_t>(*id)});
        // The pointer is taken after the possible push_back, so it points into the current
        // storage.
        SteamAppRecord* record = &records[slot->second];

        const auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (!rest.starts_with(prefix)) return std::nullopt;
            return rest.substr(prefix.size());
        };
        std::optional<std::string_view> rem;
        if ((rem = after("App update changed : ")) || (rem = after("update changed : "))) {
            record->line = this_line;
            // A changed state marks the app active only while it mentions "Running Update" or
            // "Suspended"; any other state makes it inactive.
            record->active = rem->find("Running Update") != std::string_view::npos ||
                             rem->find("Suspended") != std::string_view::npos;
            record->state = std::string(trim_unicode_whitespace(*rem));
        } else if ((rem = after("update started : "))) {
            // An update start sets the totals but leaves `line` and `active` alone.
            record->download_total = steam_log_field_total(*rem, "download ");
            record->stage_total = steam_log_field_total(*rem, "stage ");
        } else if (rest.starts_with("finished update") || rest.starts_with("update canceled")) {
            record->line = this_line;
            record->active = false;
        }
    });
    return records;
}

std::optional<SteamAppRecord> parse_content_log_tail(std::string_view tail) {
    std::optional<SteamAppRecord> chosen;
    for (auto& r : parse_content_log_records(tail))
        if (r.active && (!chosen || r.line > chosen->line)) chosen = std::move(r);
    return chosen;
}

namespace {

// A path's components without empty and "." ones, each written with its length before it, so
// two paths have the same key exactly when they name the same folder by components.
std::string folder_key(const fs::path& p) {
    // The length prefix keeps different splits apart: "a/bc" keys as "1:a2:bc" and "ab/c" as
    // "2:ab1:c". A root component such as "/" is a part like any other.
    std::string key;
    for (const auto& part : p) {
        const auto& text = part.native();  // narrow on Linux, wide on Windows: compared as bytes
        if (text.empty() || text == fs::path(".").native()) continue;
        // On Windows each wide character adds two bytes, so the length is in bytes, not
        // characters.
        const size_t bytes = text.size() * sizeof(text[0]);
        key += std::to_string(bytes);
        key += ':';
        key.append(reinterpret_cast<const char*>(text.data()), bytes);
    }
    return key;
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) { return folder_key(a) == folder_key(b); }

// The root is always first, even when the vdf lists it too, since its key is known from the start.
std::vector<fs::path> library_folders(const fs::path& root, std::optional<std::string_view> vdf) {
    std::vector<fs::path> folders{root};
    if (!vdf) return folders;
    // Each folder's key, so a repeat is found in constant time however long the list is.
    std::unordered_set<std::string> known{folder_key(root)};
    for_each_line(*vdf, [&](std::string_view line) {
        const auto parts = split_quotes(line);
        // Only a quoted key "path" followed by a quoted value counts.
        if (parts.size() < 4 || parts[1] != "path") return;
        std::string folder;
        const std::string_view raw = parts[3];
        for (size_t i = 0; i < raw.size(); ++i) {
            folder += raw[i];
            // Two backslashes in a row become one, so D:\\Games yields D:\Games, while a single
            // backslash is kept.
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        }
        fs::path path(folder);
        // A folder whose key is already known is skipped, so each folder is listed once.
        if (!known.insert(folder_key(path)).second) return;
        folders.push_back(std::move(path));
    });
    return folders;
}

ManifestTable manifest_table(std::string_view acf) {
    ManifestTable table;
    for_each_line(acf, [&](std::string_view line) {
        const auto parts = split_quotes(line);
        // Five parts need both the key and the value closed in quotes; a section name alone gives
        // three parts and is skipped. Nested keys with the same name overwrite each other.
        if (parts.size() >= 5) table[std::string(parts[1])] = std::string(parts[3]);
    });
    return table;
}

uint64_t manifest_u64(const ManifestTable& table, std::string_view key) {
    const auto it = table.find(std::string(key));
    if (it == table.end()) return 0;
    return parse_unsigned(it->second, std::numeric_limits<uint64_t>::max()).value_or(0);
}

std::string_view steam_phase(std::string_view state) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"Suspended", "paused"},        {"Paused", "paused"},   {"Validating", "verifying"},
        {"Downloading", "downloading"}, {"Preallocating", "preallocating"},
        {"Staging", "staging"},         {"Committing", "committing"},
    };
    // The first table word found wins, in table order, so a state holding both "Suspended" and
    // "Downloading" is "paused".
    for (const auto& [word, phase] : table)
        if (state.find(word) != std::string_view::npos) return phase;
    return "updating";
}

SteamSnapshot steam_snapshot(const SteamAppRecord& record, const ManifestTable& manifest) {
    SteamSnapshot snap;
    snap.app_id = record.app_id;
    snap.phase = std::string(steam_phase(record.state));
    const uint64_t to_stage = manifest_u64(manifest, "BytesToStage");
    // The stage counters are used only when some stage total is known; otherwise the download
    // counters are used, even while staging.
    if ((snap.phase == "staging" || snap.phase == "committing") &&
        (to_stage != 0 || record.stage_total != 0)) {
        snap.downloaded = manifest_u64(manifest, "BytesStaged");
        // The total from the log's update-start line is preferred to the manifest's figure.
        snap.total = record.stage_total != 0 ? record.stage_total : to_stage;
        snap.downloading = false;
    } else {
        snap.downloaded = manifest_u64(manifest, "BytesDownloaded");
        snap.total = record.download_total != 0 ? record.download_total
                                                : manifest_u64(manifest, "BytesToDownload");
        snap.downloading = snap.phase == "downloading";
    }
    const auto name = manifest.find("name");
    // Without a manifest name, app 570 is named "App 570".
    snap.name = name != manifest.end() ? name->second : "App " + std::to_string(record.app_id);
    return snap;
}

std::optional<SteamAppRecord> SteamFiles::log_record(const fs::path& root) {
    const fs::path log = root / "logs" / "content_log.txt";
    std::error_code ec;
    // A missing log has size 0, the same as the starting cached size with no record, so nothing is
    // read until the log appears.
    const uintmax_t raw_size = fs::file_size(log, ec);
    const bool sized = !ec;
    const uint64_t size = sized ? raw_size : 0;
    // An unchanged size is taken to mean an unchanged tail, and the cached record is returned
    // without a read.
    if (size == cached_size_) return cached_record_;

    const auto tail = read_tail_ ? read_tail_(log, content_log_tail_bytes) : std::nullopt;
    if (!tail) {
        // A log that is there but could not be read this time (Steam may hold it) keeps the
        // last record for a few passes, with the size not taken, so the next pass reads again.
        // After that the log counts as unreadable: no record, kept until its size changes.
        // A log that is gone has no record.
        if (sized && ++failed_reads_ <= stale_log_passes) return cached_record_;
        failed_reads_ = 0;
        cached_size_ = size;
        cached_record_.reset();
        return std::nullopt;
    }
    failed_reads_ = 0;
    cached_size_ = size;
    // Lossy decoding keeps a tail whose first character was cut in half, instead of rejecting it
    // as invalid UTF-8.
    cached_record_ = parse_content_log_tail(lossy_utf8(*tail));
    return cached_record_;
}

std::optional<SteamSnapshot> SteamFiles::read_steam_download() {
    const auto root_text = root_ ? root_() : std::nullopt;
    // An empty root string counts as an unknown root.
    if (!root_text || root_text->empty()) return std::nullopt;
    const fs::path root(*root_text);

    const auto record = log_record(root);
    if (!record) return std::nullopt;

    // `library_list_` is a member, so the vdf is read again only when it changes between passes.
    const auto& vdf = library_list_.read(root / "steamapps" / "libraryfolders.vdf", library_folders_max_bytes);
    const auto folders = library_folders(root, vdf ? std::optional<std::string_view>(*vdf) : std::nullopt);

    const std::string file = "appmanifest_" + std::to_string(record->app_id) + ".acf";
    ManifestTable manifest;
    std::unordered_map<std::string, StampedFile> looked_at;
    for (const auto& folder : folders) {
        const fs::path path = folder / "steamapps" / file;
        // Keyed by the path's UTF-8 form, the same on every system.
        const auto utf8 = path.u8string();
        const std::string key(utf8.begin(), utf8.end());
        // The cached entry is moved out of the old map into the new one, so entries for folders
        // not looked at this pass are dropped at the assignment below.
        auto known = manifests_.extract(key);
        StampedFile& cached = looked_at[key];
        if (known) cached = std::move(known.mapped());
        // A folder without the file is skipped, but its cache entry is still kept.
        if (!platform::file_stamp(path)) continue;
        if (const auto& text = cached.read(path, manifest_max_bytes)) manifest = manifest_table(*text);
        // The search stops at the first manifest file that exists, even one that is unreadable;
        // the table then stays empty.
        break;
    }
    manifests_ = std::move(looked_at);
    // With an empty table the counters are 0 and the name falls back to "App " and the id.
    return steam_snapshot(*record, manifest);
}

}  // namespace tavrel::steam
