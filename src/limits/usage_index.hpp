#pragma once
// The counted Claude Code replies kept between scans: every reply key once (its first copy in
// path order, then line order), ordered by time, updated file by file as the logs change. A
// rescan then costs what changed, not what the logs hold.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // A key's tag in the index's table. Any function gives the same results; one that gives many
    // keys one tag only makes the table slower (tests use one to crowd it).
    using KeyTag = uint32_t (*)(std::string_view key);
    static uint32_t default_key_tag(std::string_view key);
    explicit UsageIndex(KeyTag tag = default_key_tag);
    ~UsageIndex();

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
    struct Counted {
        int64_t timestamp_ms;
        uint64_t tokens;
        const CachedFile* file;
        uint32_t line;
    };

    void lose(Copy c);
    void win(Copy c);

    // The first copy of every key (first in path order, then line order: that one counts), in
    // one flat table (open addressing, linear probing) holding its tag beside it: a first scan
    // looks up every reply, and a table of nodes would cost an allocation and a few cache
    // misses for each. Two keys of one tag are told apart by their keys, read where their
    // copies lie.
    class KeyTable {
    public:
        struct Slot {
            const CachedFile* file = nullptr;  // free when null
            uint32_t line = 0;
            uint32_t tag = 0;
        };
        // The slot of `key`, or null.
        Slot* find(std::string_view key, uint32_t tag);
        // The slot of `key`, and whether it is new: the caller sets a new slot's copy.
        std::pair<Slot*, bool> emplace(std::string_view key, uint32_t tag);
        void erase(Slot* slot);
        void reserve(size_t count);
        // Brings the slots `tag` starts at near, for a lookup to come.
        void prefetch(uint32_t tag) const;
        size_t size() const { return size_; }

    private:
        size_t home(uint32_t tag) const { return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15ULL) >> shift_); }
        void rehash(size_t capacity);

        std::vector<Slot, LargeAllocator<Slot>> slots_;
        size_t size_ = 0;
        int shift_ = 64;
    };

    KeyTag tag_;
    KeyTable table_;
    // The later copies of the keys held more than once, in path and line order, by the key's
    // first copy.
    std::unordered_map<Id, std::vector<Copy>, IdHash> more_;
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
