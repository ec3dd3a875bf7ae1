#pragma once
// The counted Claude Code replies kept between scans: every reply key once (its first copy in
// path order, then line order), ordered by time, updated file by file as the logs change. A
// rescan then costs what changed, not what the logs hold.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "limits/claude_line.hpp"
#include "limits/types.hpp"

namespace tavrel::limits {

// Memory for the index's large arrays in whole huge pages where the system gives them: a first
// scan fills tens of megabytes at once, and each small page costs a fault.
void* allocate_large(size_t bytes);
void free_large(void* p, size_t bytes);

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { free_large(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const { return true; }
};

struct CachedLog;
using ClaudeLogCache = std::map<std::string, CachedLog>;
using CachedFile = ClaudeLogCache::value_type;
struct UsageBlock;

class UsageIndex {
public:
    // `file`'s entries from `from` on are about to change or go (they are still in place).
    void remove(const CachedFile& file, size_t from);
    // `file`'s entries from `from` on are new (already in place).
    void add(const CachedFile& file, size_t from);
    // Orders what remove and add changed into the kept list; call once after a round of them.
    void commit();
    // Room for `replies` more keys, before a round that adds many.
    void reserve(size_t replies);

    // Counting, blocks and week at `now_ms`, as a count over every cached file would give.
    std::optional<ClaudeEstimate> estimate(int64_t now_ms) const;

    // The blocks over what counts at `now_ms`, as usage_blocks over a count would form them.
    const std::vector<UsageBlock>& blocks(int64_t now_ms) const;

    size_t size() const { return ordered_.size(); }

private:
    // One copy of a reply: the line `line` of `file`.
    struct Copy {
        const CachedFile* file;
        uint32_t line;
    };
    // Every copy of one key, first in path and line order first: that one counts.
    struct Copies {
        Copy first;
        std::unique_ptr<std::vector<Copy>> more;
    };
    struct Counted {
        int64_t timestamp_ms;
        uint64_t tokens;
        const CachedFile* file;
        uint32_t line;
    };
    struct Id {
        const CachedFile* file;
        uint32_t line;
        bool operator==(const Id&) const = default;
    };
    struct IdHash {
        size_t operator()(const Id& id) const noexcept {
            return std::hash<const void*>()(id.file) * 31 + id.line;
        }
    };

    Copies* find(const std::string& key, uint64_t hash);
    // A new key (not found).
    Copies& make(const std::string& key, uint64_t hash);
    void erase(const std::string& key, uint64_t hash);
    void lose(Copy c);
    void win(Copy c);

    // The copies by a hash of their key, in one flat table (open addressing, linear probing):
    // a first scan looks up every reply, and a table of nodes would cost an allocation and a
    // few cache misses for each. A slot is free when its first copy's file is null.
    class HashSlots {
    public:
        Copies* find(uint64_t hash);
        // The slot of `hash`, and whether it is new; the caller sets a new slot's first copy.
        std::pair<Copies*, bool> try_emplace(uint64_t hash);
        void erase(uint64_t hash);
        void reserve(size_t count);
        size_t size() const { return size_; }

    private:
        struct Slot {
            uint64_t hash = 0;
            Copies copies{};
        };
        size_t home(uint64_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }
        static bool is_free(const Slot& s) { return s.copies.first.file == nullptr; }
        void rehash(size_t capacity);

        std::vector<Slot, LargeAllocator<Slot>> slots_;
        size_t size_ = 0;
        int shift_ = 64;
    };

    // By a hash of the key; two keys of one hash (rare) keep the later one in `collided_`.
    HashSlots by_hash_;
    std::unordered_map<std::string, Copies> collided_;
    // The first copies of every key, by (time, path, line).
    std::vector<Counted, LargeAllocator<Counted>> ordered_;
    // Since the last commit, in the order they happened: first copies that started counting,
    // and the last time each of those that stopped counting did. A first scan only adds, so it
    // costs a list, not a table of every reply.
    uint64_t event_ = 0;
    std::vector<Counted, LargeAllocator<Counted>> won_;
    std::vector<uint64_t> won_events_;  // the event of each of `won_`, kept only while some were lost
    std::unordered_map<Id, uint64_t, IdHash> lost_;

    // The blocks and the week of the last estimate, kept while the list stays as it was: when
    // only the clock moved, the blocks are formed again only from the new 30-day start until
    // they meet a block start of before, and the week loses just the replies that left it.
    struct Blocks {
        uint64_t generation = 0;
        size_t start = 0;
        std::vector<UsageBlock> blocks;
        std::vector<size_t> firsts;  // the index of each block's first reply in `ordered_`
        uint64_t largest_but_last = 0;
    };
    struct Week {
        uint64_t generation = 0;
        size_t start = 0;
        uint64_t tokens = 0;
    };
    // The index of the first reply that counts at `now_ms` (the size when none does).
    size_t counted_start(int64_t now_ms) const;
    void form_blocks(size_t first) const;
    uint64_t week_tokens(size_t start) const;

    uint64_t generation_ = 1;
    mutable std::optional<Blocks> blocks_;
    mutable std::optional<Week> week_;
};

}  // namespace tavrel::limits
