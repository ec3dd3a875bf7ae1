#pragma once
// Reading Claude Code's and Codex's session logs under the user's profile: the local estimate
// of Claude's five-hour block and week, and the last rate-limit record Codex wrote.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "limits/claude_line.hpp"
#include "limits/types.hpp"
#include "limits/usage_index.hpp"

namespace tavrel::limits {

inline constexpr int64_t HOUR_MS = 3'600'000;
inline constexpr int64_t FIVE_HOURS_MS = 18'000'000;
inline constexpr int64_t WEEK_MS = 604'800'000;
inline constexpr int64_t THIRTY_DAYS_MS = 2'592'000'000;
inline constexpr size_t CODEX_FILES = 8;
// The largest session log that is read: a long session with large tool output writes tens of
// megabytes; a file over this is skipped (with a note) rather than held in memory.
inline constexpr uint64_t log_file_max_bytes = uint64_t{512} << 20;

// Appends every *.jsonl file under `folder`, depth first. Directory links are followed, but a
// directory already visited in this walk (same device and inode) is not entered again, so a
// link cycle cannot make the walk repeat. Entries are taken in name order, so the listing is
// the same on every scan.
void collect_jsonl_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// The file's last-write time in Unix ms; nothing when its metadata cannot be read.
std::optional<int64_t> file_modified_ms(const std::filesystem::path& path);

// One entry of a cached log; its key lies in the log's `keys`.
struct CachedEntry {
    int64_t timestamp_ms = 0;
    uint64_t tokens = 0;
    uint32_t key_at = 0;
    uint32_t key_size = 0;
};
// A key is shorter than its line, so the keys of one log fit the offsets.
static_assert(log_file_max_bytes <= UINT32_MAX);

struct CachedLog {
    int64_t modified_ms = 0;
    uint64_t size = 0;
    // The entries, and their keys end to end, in memory `storage` keeps. A first scan of a large
    // tree puts those of many logs in a few blocks of large pages: a hundred thousand replies'
    // worth of small allocations would cost a fault for every few pages of them.
    std::span<const CachedEntry> entries;
    std::string_view keys;
    std::shared_ptr<const void> storage;
    std::string_view key(size_t entry) const {
        const CachedEntry& e = entries[entry];
        return {keys.data() + e.key_at, e.key_size};
    }
    // What a grown file needs to be read only past what was read before: the length up to
    // the end of its last complete line, a hash of those bytes, how many entries they gave,
    // and whether the file was valid UTF-8.
    uint64_t lines_end = 0;
    uint64_t head_hash = 0;
    size_t complete_entries = 0;
    bool valid = false;
};
// Parsed Claude Code logs by path. Ordered, so counting (and so which copy of a duplicated
// reply counts) goes in path order.
using ClaudeLogCache = std::map<std::string, CachedLog>;

// The lines of a log: split at LF, one CR before it removed.
std::vector<std::string_view> split_lines(std::string_view text);

// Refreshes the cache from the projects folder and computes the estimate at `now_ms`, counting
// over every cached file. `files_read` (optional) counts the files that had to be read this time.
std::optional<ClaudeEstimate> scan_claude_code(const std::filesystem::path& projects,
                                               ClaudeLogCache& cache, int64_t now_ms,
                                               size_t* files_read = nullptr);

// The same, keeping `index` in step with the cache file by file: the estimate comes from it.
// The cache and the index go together from their first scan on.
std::optional<ClaudeEstimate> scan_claude_code(const std::filesystem::path& projects,
                                               ClaudeLogCache& cache, UsageIndex& index, int64_t now_ms,
                                               size_t* files_read = nullptr);

// A five-hour block: [start, start + 5 h), start being the top of the hour of its first reply.
struct UsageBlock {
    int64_t start = 0;
    uint64_t tokens = 0;
    bool operator==(const UsageBlock&) const = default;
};

// The (time, tokens) pairs that count at `now_ms`, in time order: each reply key once (the
// first copy in path order), none older than 30 days.
std::vector<std::pair<int64_t, uint64_t>> counted_entries(const ClaudeLogCache& cache, int64_t now_ms);

// Forms the blocks over pairs in time order.
std::vector<UsageBlock> usage_blocks(const std::vector<std::pair<int64_t, uint64_t>>& counted);

// The estimate from the blocks over what counts, the largest of all blocks but the last, and
// the tokens of the last seven days.
ClaudeEstimate estimate_from_blocks(const std::vector<UsageBlock>& blocks, uint64_t largest_but_last,
                                    uint64_t week_tokens, int64_t now_ms);

// Counting, blocks and week over what the cache holds.
std::optional<ClaudeEstimate> estimate_from_cache(const ClaudeLogCache& cache, int64_t now_ms);

// The first non-null "rate_limits" member, searching objects in ascending byte order of their
// member names and arrays in order.
const SortedJson* find_rate_limits(const SortedJson& value);

// The record one Codex log line carries, or nothing when the line does not qualify.
std::optional<CodexLimits> codex_limits_from_line(std::string_view line, int64_t now_ms);

// The last qualifying line of the most recently written of the newest eight session files.
std::optional<CodexLimits> scan_codex(const std::filesystem::path& sessions, Clock& clock);

// $HOME, or the account's home directory when it is unset.
std::optional<std::filesystem::path> profile_dir();

struct ScanResult {
    std::optional<ClaudeEstimate> claude;
    std::optional<CodexLimits> codex;
};

// The scan the limits worker runs: both sources under the profile folder, resolved anew on
// every scan (when it cannot be resolved the folders are relative to the working directory).
class LogScanner {
public:
    using ProfileFn = std::function<std::optional<std::filesystem::path>()>;
    LogScanner(ProfileFn profile, Clock& clock) : profile_(std::move(profile)), clock_(clock) {}

    ScanResult scan();

    const ClaudeLogCache& cache() const { return cache_; }
    // Claude Code files read (not taken from the cache) by the last scan.
    size_t files_read() const { return files_read_; }

private:
    ProfileFn profile_;
    Clock& clock_;
    ClaudeLogCache cache_;
    UsageIndex index_;
    size_t files_read_ = 0;
};

}  // namespace tavrel::limits
