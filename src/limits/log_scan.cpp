#include "limits/log_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/json_parse.hpp"
#include "limits/text.hpp"
#include "platform/file_listing.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/large_pages.hpp"

namespace tavrel::limits {

namespace fs = std::filesystem;

namespace {

using platform::FileMeta;
using platform::file_meta;
using Listed = platform::ListedFile;

void list_jsonl_files(const fs::path& folder, std::vector<Listed>& out, bool with_meta) {
    platform::list_files(folder, "jsonl", out, with_meta);
}

// A file's bytes, with LINE_PADDING readable bytes after them so its lines are parsed in
// place. One buffer serves every file a reading thread reads.
class FileBytes {
public:
    std::string_view view() const { return {data_.get(), size_}; }

    // False when the file cannot be read, is not a regular file or is over the limit.
    bool read(const char* path) {
        size_ = 0;
        // The listed paths are UTF-8 on every system.
        auto file = platform::open_regular_file(fs::path(reinterpret_cast<const char8_t*>(path)), log_file_max_bytes);
        if (!file) return false;
        bool room = true;
        if (file->size() > 0) room = reserve(static_cast<size_t>(file->size()) + 1);
        for (; room;) {
            if (capacity_ <= size_ + LINE_PADDING && !(room = reserve(std::max<size_t>(capacity_ * 2, 1 << 16)))) break;
            auto n = file->read(data_.get() + size_, capacity_ - LINE_PADDING - size_);
            if (!n) {
                size_ = 0;
                return false;
            }
            if (*n == 0) break;
            size_ += *n;
        }
        return room;
    }

private:
    // In whole huge pages where the system gives them: each file is read through several times
    // (hash, UTF-8, lines), and a few large pages keep that from missing the address cache.
    static constexpr size_t HUGE_PAGE = platform::huge_page_bytes;
    struct Free {
        void operator()(char* p) const { platform::free_pages(p); }
    };

    // False when there is no memory for it.
    bool reserve(size_t bytes) {
        if (bytes + LINE_PADDING <= capacity_) return true;
        const size_t capacity = (bytes + LINE_PADDING + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        // Left uninitialised: only read bytes and padding whose contents do not matter are read.
        std::unique_ptr<char, Free> grown(static_cast<char*>(platform::allocate_pages(capacity)));
        if (!grown) return false;
        if (size_) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<char, Free> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

}  // namespace

void collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out) {
    std::vector<Listed> listed;
    list_jsonl_files(folder, listed, false);
    // The listed paths are UTF-8 on every system.
    for (auto& l : listed) out.emplace_back(std::u8string(l.path.begin(), l.path.end()));
}

std::optional<int64_t> file_modified_ms(const fs::path& path) {
    auto meta = file_meta(path);
    if (!meta) return std::nullopt;
    return meta->modified_ms;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        size_t stop = end;
        if (nl && stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// A hash of a whole file's bytes, to tell later whether they are still there: four lanes of
// eight bytes at a time, so it costs little beside reading them.
uint64_t bytes_hash(std::string_view bytes) {
    constexpr uint64_t K = 0x9E3779B97F4A7C15ULL;
    auto mix = [](uint64_t h, uint64_t w) {
        h ^= w * 0xC2B2AE3D27D4EB4FULL;
        return ((h << 31) | (h >> 33)) * K;
    };
    uint64_t lane[4] = {K, K ^ 1, K ^ 2, K ^ 3};
    const char* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        for (int i = 0; i < 4; ++i) {
            uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            lane[i] = mix(lane[i], w);
        }
    }
    uint64_t h = mix(mix(mix(mix(bytes.size(), lane[0]), lane[1]), lane[2]), lane[3]);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h, w);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    return mix(h, tail ^ (n << 56));
}

// Where the entries and keys of the logs one scan reads are kept. When the scan reads much, in
// blocks of large pages the logs share (each block stays while one of its logs does), else in
// one allocation a log.
class LogStore {
public:
    explicit LogStore(bool blocks) : blocks_(blocks) {}

    struct Placed {
        std::span<const CachedEntry> entries;
        std::string_view keys;
        std::shared_ptr<const void> storage;
    };
    // A copy of `entries` and their `keys`. Safe to call from several threads at once.
    Placed place(std::span<const CachedEntry> entries, std::string_view keys) {
        const size_t entry_bytes = entries.size_bytes();
        const size_t bytes = entry_bytes + keys.size();
        Placed placed;
        if (bytes == 0) return placed;
        char* at;
        if (!blocks_) {
            auto own = std::shared_ptr<char[]>(new char[bytes]);
            at = own.get();
            placed.storage = std::move(own);
        } else {
            std::lock_guard lock(mutex_);
            if (!block_ || block_->size - block_->used < bytes) block_ = std::make_shared<Block>(std::max(bytes, BLOCK));
            at = block_->data + block_->used;
            // The next log's entries start aligned.
            const size_t aligned = (bytes + alignof(CachedEntry) - 1) / alignof(CachedEntry) * alignof(CachedEntry);
            block_->used = std::min(block_->size, block_->used + aligned);
            placed.storage = block_;
        }
        std::memcpy(at, entries.data(), entry_bytes);
        std::memcpy(at + entry_bytes, keys.data(), keys.size());
        placed.entries = {reinterpret_cast<const CachedEntry*>(at), entries.size()};
        placed.keys = {at + entry_bytes, keys.size()};
        return placed;
    }

private:
    // Only the pages written to are taken from the system, so a block's unused end costs nothing.
    static constexpr size_t BLOCK = size_t{64} << 20;
    struct Block {
        explicit Block(size_t bytes) : data(static_cast<char*>(allocate_large(bytes))), size(bytes) {}
        ~Block() { free_large(data, size); }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        char* data;
        size_t size;
        size_t used = 0;
    };
    const bool blocks_;
    std::mutex mutex_;
    std::shared_ptr<Block> block_;
};

// What a reading thread reuses from file to file.
struct ReadBuffers {
    FileBytes bytes;
    std::vector<CachedEntry> entries;
    std::string keys;  // the entries' keys, at offsets from 0
};

// A file read again: its entries from `keep` on are `placed`, and what a later read needs.
struct Reading {
    const std::string* path;
    FileMeta meta;
    // What is known of the cached copy, taken before the readers start.
    bool cached = false;
    CachedLog before;  // without entries
    size_t keep = 0;
    LogStore::Placed placed;
    uint64_t lines_end = 0;
    uint64_t head_hash = 0;
    size_t complete_entries = 0;
    bool valid = false;
};

// Entries of `text` (valid UTF-8, starting at a line), and how many came from complete lines.
// `text` is followed by LINE_PADDING readable bytes.
size_t parse_lines(std::string_view text, std::vector<CachedEntry>& out, std::string& keys) {
    // Room for one entry a line at most, so the entries are never moved as they come.
    size_t lines = 1;
    for (const char* p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
        ++lines;
    out.reserve(out.size() + lines);
    // Most keys are a few dozen bytes; a log of longer ones grows the buffer a few times.
    keys.reserve(keys.size() + std::min(text.size(), lines * 48));
    size_t complete = 0;
    size_t start = 0;
    LineReply reply;
    while (start < text.size()) {
        const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        size_t stop = end;
        if (nl && stop > start && text[stop - 1] == '\r') --stop;
        if (read_claude_code_line(text.substr(start, stop - start), text.size() - stop + LINE_PADDING, reply)) {
            const size_t at = keys.size();
            keys += reply.message_id;
            keys += ':';
            keys += reply.request_id;
            out.push_back(CachedEntry{reply.timestamp_ms, reply.tokens, static_cast<uint32_t>(at),
                                      static_cast<uint32_t>(keys.size() - at)});
        }
        if (nl) complete = out.size();
        start = end + 1;
    }
    return complete;
}

void parse_file(Reading& r, ReadBuffers& buffers);

void read_log(Reading& r, ReadBuffers& buffers, LogStore& store) {
    buffers.entries.clear();
    buffers.keys.clear();
    parse_file(r, buffers);
    r.placed = store.place(buffers.entries, buffers.keys);
}

void parse_file(Reading& r, ReadBuffers& buffers) {
    if (!buffers.bytes.read(r.path->c_str())) return;  // unreadable: no entries
    std::string_view all = buffers.bytes.view();
    const size_t last_nl = all.rfind('\n');
    r.lines_end = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    // A file that only grew: what was read before is still there, byte for byte, so only the
    // lines after it are new. The hash stands in for the bytes, which are not kept.
    const CachedLog& b = r.before;
    if (r.cached && b.valid && b.lines_end > 0 && all.size() >= b.lines_end &&
        bytes_hash(all.substr(0, b.lines_end)) == b.head_hash) {
        std::string_view tail = all.substr(b.lines_end);
        if (is_valid_utf8(tail)) {
            r.keep = b.complete_entries;
            r.complete_entries = r.keep + parse_lines(tail, buffers.entries, buffers.keys);
            r.head_hash = bytes_hash(all.substr(0, r.lines_end));
            r.valid = true;
            return;
        }
    }
    r.keep = 0;
    r.head_hash = bytes_hash(all.substr(0, r.lines_end));
    if (!is_valid_utf8(all)) return;  // contributes nothing until it changes
    r.valid = true;
    r.complete_entries = parse_lines(all, buffers.entries, buffers.keys);
}

std::optional<ClaudeEstimate> refresh_cache(const fs::path& projects, ClaudeLogCache& cache, UsageIndex* index,
                                            int64_t now_ms, size_t* files_read) {
    std::vector<Listed> files;
    list_jsonl_files(projects, files, true);

    std::vector<const Listed*> kept;
    for (const auto& f : files) {
        if (f.meta && now_ms - f.meta->modified_ms < THIRTY_DAYS_MS) kept.push_back(&f);
    }
    // In the cache's order, so the two are walked side by side: what the cache holds and the
    // folders no longer list goes, what both hold is read again only when it changed.
    std::sort(kept.begin(), kept.end(), [](const Listed* a, const Listed* b) { return a->path < b->path; });
    std::vector<Reading> pending;
    auto it = cache.begin();
    for (const Listed* f : kept) {
        while (it != cache.end() && it->first < f->path) {
            if (index) index->remove(*it, 0);
            it = cache.erase(it);
        }
        const FileMeta& meta = *f->meta;
        Reading r{&f->path, meta};
        if (it != cache.end() && it->first == f->path) {
            const CachedLog& c = it->second;
            ++it;
            if (c.modified_ms == meta.modified_ms && c.size == meta.size) continue;
            r.cached = true;
            r.before.modified_ms = c.modified_ms;
            r.before.size = c.size;
            r.before.lines_end = c.lines_end;
            r.before.head_hash = c.head_hash;
            r.before.complete_entries = c.complete_entries;
            r.before.valid = c.valid;
        }
        pending.push_back(std::move(r));
    }
    while (it != cache.end()) {
        if (index) index->remove(*it, 0);
        it = cache.erase(it);
    }
    // Files parse independently; the first scan of a large tree reads them on a few threads
    // (more cost more CPU time in all, contending for memory, for little less wall time).
    std::atomic<size_t> next{0};
    const bool many = pending.size() >= 16;
    LogStore store(many);
    auto work = [&] {
        ReadBuffers buffers;
        for (size_t i; (i = next.fetch_add(1)) < pending.size();) read_log(pending[i], buffers, store);
    };
    size_t helpers = many ? std::min<size_t>(std::thread::hardware_concurrency(), 4) : 0;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < helpers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread does the rest
        }
    }
    work();
    for (auto& t : threads) t.join();

    if (index) {
        size_t replies = 0;
        for (const auto& r : pending) replies += r.placed.entries.size();
        index->reserve(replies);
    }
    for (auto& r : pending) {
        auto [it, made] = cache.try_emplace(*r.path);
        CachedLog& log = it->second;
        const size_t keep = made ? 0 : std::min(r.keep, log.entries.size());
        if (index && !made) index->remove(*it, keep);
        const LogStore::Placed& added = r.placed;
        if (keep == 0) {
            log.entries = added.entries;
            log.keys = added.keys;
            log.storage = added.storage;
        } else {
            log.entries = log.entries.first(keep);
            const CachedEntry& last = log.entries.back();
            log.keys = log.keys.substr(0, last.key_at + last.key_size);
            if (!added.entries.empty()) {
                // The kept entries and the new ones, together in memory of their own.
                std::vector<CachedEntry> joined(log.entries.begin(), log.entries.end());
                const auto base = static_cast<uint32_t>(log.keys.size());
                for (CachedEntry e : added.entries) {
                    e.key_at += base;
                    joined.push_back(e);
                }
                std::string keys;
                keys.reserve(log.keys.size() + added.keys.size());
                keys.append(log.keys).append(added.keys);
                LogStore::Placed together = LogStore(false).place(joined, keys);
                log.entries = together.entries;
                log.keys = together.keys;
                log.storage = std::move(together.storage);
            }
        }
        log.modified_ms = r.meta.modified_ms;
        log.size = r.meta.size;
        log.lines_end = r.lines_end;
        log.head_hash = r.head_hash;
        log.complete_entries = r.complete_entries;
        log.valid = r.valid;
        if (index) index->add(*it, keep);
    }
    if (files_read) *files_read = pending.size();
    if (!index) return estimate_from_cache(cache, now_ms);
    index->commit();
    return index->estimate(now_ms);
}

}  // namespace

std::optional<ClaudeEstimate> scan_claude_code(const fs::path& projects, ClaudeLogCache& cache, int64_t now_ms,
                                               size_t* files_read) {
    return refresh_cache(projects, cache, nullptr, now_ms, files_read);
}

std::optional<ClaudeEstimate> scan_claude_code(const fs::path& projects, ClaudeLogCache& cache, UsageIndex& index,
                                               int64_t now_ms, size_t* files_read) {
    return refresh_cache(projects, cache, &index, now_ms, files_read);
}

std::vector<std::pair<int64_t, uint64_t>> counted_entries(const ClaudeLogCache& cache, int64_t now_ms) {
    size_t total = 0;
    for (const auto& [path, log] : cache) total += log.entries.size();
    std::unordered_set<std::string_view> seen;
    seen.reserve(total);
    std::vector<std::pair<int64_t, uint64_t>> counted;
    counted.reserve(total);
    for (const auto& [path, log] : cache) {
        for (size_t i = 0; i < log.entries.size(); ++i) {
            const CachedEntry& e = log.entries[i];
            bool fresh = seen.insert(log.key(i)).second;
            if (fresh && now_ms - e.timestamp_ms < THIRTY_DAYS_MS) counted.emplace_back(e.timestamp_ms, e.tokens);
        }
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return counted;
}

std::vector<UsageBlock> usage_blocks(const std::vector<std::pair<int64_t, uint64_t>>& counted) {
    std::vector<UsageBlock> blocks;
    for (const auto& [ts, tokens] : counted) {
        if (!blocks.empty() && ts < blocks.back().start + FIVE_HOURS_MS) {
            blocks.back().tokens = saturating_add(blocks.back().tokens, tokens);
        } else {
            int64_t hour = ts / HOUR_MS - (ts % HOUR_MS < 0 ? 1 : 0);
            blocks.push_back({hour * HOUR_MS, tokens});
        }
    }
    return blocks;
}

ClaudeEstimate estimate_from_blocks(const std::vector<UsageBlock>& blocks, uint64_t largest_other,
                                    uint64_t week, int64_t now_ms) {
    ClaudeEstimate est;
    const UsageBlock& last = blocks.back();
    bool active = now_ms < last.start + FIVE_HOURS_MS;
    if (active) {
        est.block_tokens = last.tokens;
        est.resets_at = last.start + FIVE_HOURS_MS;
        est.max_block_tokens = std::max(last.tokens, largest_other);
    } else {
        est.block_tokens = 0;
        est.max_block_tokens = std::max(last.tokens, largest_other);
    }
    if (est.max_block_tokens == 0) est.max_block_tokens = 1;
    est.block_ratio = static_cast<double>(est.block_tokens) / static_cast<double>(est.max_block_tokens);
    est.week_tokens = week;
    est.scanned_at = now_ms;
    return est;
}

std::optional<ClaudeEstimate> estimate_from_cache(const ClaudeLogCache& cache, int64_t now_ms) {
    auto counted = counted_entries(cache, now_ms);
    if (counted.empty()) return std::nullopt;
    auto blocks = usage_blocks(counted);
    uint64_t week = 0;
    for (const auto& [ts, tokens] : counted) {
        if (now_ms - ts < WEEK_MS) week = saturating_add(week, tokens);
    }
    uint64_t largest_other = 0;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) largest_other = std::max(largest_other, blocks[i].tokens);
    return estimate_from_blocks(blocks, largest_other, week, now_ms);
}

const SortedJson* find_rate_limits(const SortedJson& value) {
    if (value.is_object()) {
        auto it = value.find("rate_limits");
        if (it != value.end() && !it->is_null()) return &*it;
        for (const auto& [name, member] : value.items()) {
            if (const SortedJson* found = find_rate_limits(member)) return found;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (const SortedJson* found = find_rate_limits(element)) return found;
        }
    }
    return nullptr;
}

namespace {

std::optional<UsageWindow> codex_window(const SortedJson& limits, const char* name, int64_t now_ms) {
    auto it = limits.find(name);
    if (it == limits.end() || !it->is_object()) return std::nullopt;
    auto resets = it->find("resets_at");
    auto used = it->find("used_percent");
    if (resets == it->end() || used == it->end() || !used->is_number() || !resets->is_number_integer())
        return std::nullopt;
    int64_t seconds;
    if (resets->is_number_unsigned()) {
        auto u = resets->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        seconds = static_cast<int64_t>(u);
    } else {
        seconds = resets->get<int64_t>();
    }
    auto ms = seconds_to_ms(seconds);
    if (!ms) return std::nullopt;
    return UsageWindow{*ms > now_ms ? used->get<double>() / 100.0 : 0.0, *ms};
}

}  // namespace

std::optional<CodexLimits> codex_limits_from_line(std::string_view line, int64_t now_ms) {
    if (line.find("\"rate_limits\"") == std::string_view::npos) return std::nullopt;
    auto value = parse_json_limited<SortedJson>(line);
    if (!value) return std::nullopt;
    const SortedJson* limits = find_rate_limits(*value);
    if (!limits || !limits->is_object()) return std::nullopt;
    auto five_hour = codex_window(*limits, "primary", now_ms);
    auto weekly = codex_window(*limits, "secondary", now_ms);
    if (!five_hour || !weekly) return std::nullopt;
    CodexLimits out{*five_hour, *weekly, now_ms};
    if (value->is_object()) {
        auto ts = value->find("timestamp");
        if (ts != value->end() && ts->is_string()) {
            if (auto ms = parse_rfc3339_ms(ts->get_ref<const std::string&>())) out.updated_at = *ms;
        }
    }
    return out;
}

std::optional<CodexLimits> scan_codex(const fs::path& sessions, Clock& clock) {
    std::vector<fs::path> files;
    collect_jsonl_files(sessions, files);
    std::vector<std::pair<int64_t, const fs::path*>> by_time;
    by_time.reserve(files.size());
    for (const auto& f : files) by_time.emplace_back(file_modified_ms(f).value_or(0), &f);
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (by_time.size() > CODEX_FILES) by_time.resize(CODEX_FILES);
    FileBytes bytes;
    for (const auto& [modified, path] : by_time) {
        if (!bytes.read(reinterpret_cast<const char*>(path->u8string().c_str())) || !is_valid_utf8(bytes.view()))
            continue;
        int64_t now_ms = clock.now_unix_ms();
        auto lines = split_lines(bytes.view());
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (auto limits = codex_limits_from_line(*it, now_ms)) return limits;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> profile_dir() { return platform::home_dir(); }

ScanResult LogScanner::scan() {
    fs::path base = profile_().value_or(fs::path());
    ScanResult result;
    result.claude =
        scan_claude_code(base / ".claude" / "projects", cache_, index_, clock_.now_unix_ms(), &files_read_);
    result.codex = scan_codex(base / ".codex" / "sessions", clock_);
    return result;
}

}  // namespace tavrel::limits
