#pragma once
// What Steam is installing or updating, read from the Steam client's own files: the content
// log names the app and its phase, the library list and the app's manifest give its name and
// byte counters. Everything is read only; nothing is reported on failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.hpp"

namespace tavrel::steam {

// One app's state as the content log tail describes it.
struct SteamAppRecord {
    uint32_t app_id = 0;
    std::string state;
    uint64_t line = 0;  // the last line that changed the state or ended the update
    uint64_t download_total = 0;
    uint64_t stage_total = 0;
    bool active = false;

    bool operator==(const SteamAppRecord&) const = default;
};

struct SteamSnapshot {
    uint32_t app_id = 0;
    std::string name;
    std::string phase;
    uint64_t downloaded = 0;
    uint64_t total = 0;
    bool downloading = false;

    bool operator==(const SteamSnapshot&) const = default;
};

using ManifestTable = std::unordered_map<std::string, std::string>;

// Every app's record in a log tail, in order of first appearance.
std::vector<SteamAppRecord> parse_content_log_records(std::string_view tail);

// The active record with the greatest line, or nothing.
std::optional<SteamAppRecord> parse_content_log_tail(std::string_view tail);

// A byte total out of an update-start line: "download 0/4194304, stage 0/5242880" with the key
// "stage " gives 5242880; 0 when the key, the "/" or the number is missing.
uint64_t steam_log_field_total(std::string_view text, std::string_view key);

// The library folders: the root first, then each "path" of libraryfolders.vdf (nothing when the
// file could not be read as UTF-8), each folder once.
std::vector<std::filesystem::path> library_folders(const std::filesystem::path& root,
                                                   std::optional<std::string_view> vdf);

// Path equality by components, ignoring empty and "." components, so "/a/b/" and "/a//b"
// name "/a/b".
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Every quoted key-value line of an app manifest in one flat table; a later key wins.
ManifestTable manifest_table(std::string_view acf);

// The value under `key` as an unsigned number; 0 when missing, empty or not a number.
uint64_t manifest_u64(const ManifestTable& table, std::string_view key);

// The phase word for a log state: "paused", "verifying", ..., else "updating".
std::string_view steam_phase(std::string_view state);

// The snapshot for a chosen record and its manifest.
SteamSnapshot steam_snapshot(const SteamAppRecord& record, const ManifestTable& manifest);

// Passes in a row on which a content log that cannot be read still yields the last record;
// the next failure ends the download.
inline constexpr int stale_log_passes = 3;

// Tail length of the content log that is read.
inline constexpr uint64_t content_log_tail_bytes = 262'144;

// The most of each Steam file that is read. A manifest or the library list is a few kilobytes
// even for a game with hundreds of parts; a larger one is not read at all.
inline constexpr uint64_t manifest_max_bytes = 4 << 20;
inline constexpr uint64_t library_folders_max_bytes = 4 << 20;

// A Steam file's text, read again only when the file changed (its size, time or identity):
// every pass looks at the files, most passes find them as they were.
class StampedFile {
public:
    // The text when `path` is a regular file of valid UTF-8 within `max_bytes`, else nothing.
    const std::optional<std::string>& read(const std::filesystem::path& path, uint64_t max_bytes);

private:
    std::filesystem::path path_;
    std::optional<platform::FileStamp> stamp_;
    std::optional<std::string> text_;
};

// Where Steam lives: the root folder, or nothing when it is not known.
using SteamRootFn = std::function<std::optional<std::string>()>;

// The last `max_bytes` of a file (all of it when smaller), or nothing when it cannot be read.
std::optional<std::string> read_file_tail(const std::filesystem::path& path, uint64_t max_bytes);
using TailReadFn = std::function<std::optional<std::string>(const std::filesystem::path&, uint64_t)>;

// `read_steam_download` with its log cache, over the real files under the root.
class SteamFiles {
public:
    explicit SteamFiles(SteamRootFn root, TailReadFn read_tail = read_file_tail)
        : root_(std::move(root)), read_tail_(std::move(read_tail)) {}

    std::optional<SteamSnapshot> read_steam_download();

private:
    std::optional<SteamAppRecord> log_record(const std::filesystem::path& root);

    SteamRootFn root_;
    TailReadFn read_tail_;
    StampedFile library_list_;
    // The manifests looked at on the last pass, by path.
    std::unordered_map<std::string, StampedFile> manifests_;
    uint64_t cached_size_ = 0;
    std::optional<SteamAppRecord> cached_record_;
    int failed_reads_ = 0;  // failed reads of the log in a row
};

}  // namespace tavrel::steam
