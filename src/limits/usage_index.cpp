/*
 * Keeps each Claude Code reply key's counted copy, and those copies in time order, across scans. A
 * flat linear-probing table maps a key to its first copy in path then line order; later copies
 * wait in `more_` under that copy and replace it when it goes. remove and add log wins and losses
 * numbered by event. commit turns them into removals from and a merge into `ordered_`, then bumps
 * the generation the cached blocks and week sum are checked against. A round is remove before a
 * file's entries change, add after, then one commit before estimate.
 */
#include "limits/usage_index.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "limits/log_scan.hpp"
#include "limits/text.hpp"
#include "platform/large_pages.hpp"

namespace tavrel::limits {

namespace {

// 2 MiB. Requests below it use the ordinary heap, and larger ones take whole pages rounded up to
// it, so 5 MiB takes 6 MiB.
constexpr size_t HUGE_PAGE = 2 << 20;

}  // namespace

void* allocate_large(size_t bytes) {
    if (bytes < HUGE_PAGE) return ::operator new(bytes);
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = platform::allocate_pages(rounded);
    if (!p) throw std::bad_alloc();
    return p;
}

// The path is chosen by the same size test as allocate_large, so this needs the byte count the
// block was allocated with, which LargeAllocator passes.
void free_large(void* p, size_t bytes) {
    if (bytes < HUGE_PAGE) ::operator delete(p);
    else platform::free_pages(p);
}

UsageIndex::UsageIndex(KeyTag tag) : tag_(tag) {}

UsageIndex::~UsageIndex() = default;

uint32_t UsageIndex::default_key_tag(std::string_view key) {
    const uint64_t h = std::hash<std::string_view>()(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

UsageIndex::KeyTable::Slot* UsageIndex::KeyTable::find(std::string_view key, uint32_t tag) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    // Probing runs from the tag's home slot until a free slot ends the run; a tag match is
    // confirmed by reading the key from the copy's cached log.
    for (size_t i = home(tag);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (!s.file) return nullptr;
        if (s.tag == tag && s.file->second.key(s.line) == key) return &s;
    }
}

std::pair<UsageIndex::KeyTable::Slot*, bool> UsageIndex::KeyTable::emplace(std::string_view key, uint32_t tag) {
    // At most three quarters full, so a probe stays short.
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(slots_.size() * 2, 16));
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(tag);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        // The slot returned is already counted in size_ but stays free until the caller sets its
        // file.
        if (!s.file) {
            s.tag = tag;
            ++size_;
            return {&s, true};
        }
        if (s.tag == tag && s.file->second.key(s.line) == key) return {&s, false};
    }
}

void UsageIndex::KeyTable::erase(Slot* slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(slot - slots_.data());
    slots_[i] = Slot{};
    --size_;
    // Pull later slots of the run back over the hole, so no probe ends early at it: a slot
    // moves when the hole lies between its home and where it is.
    for (size_t j = (i + 1) & mask; slots_[j].file; j = (j + 1) & mask) {
        const size_t k = home(slots_[j].tag);
        // A slot stays when its home k lies cyclically in (i, j]. With 16 slots and a hole at 3, a
        // slot at 4 with home 4 stays, while one with home 2 moves to 3. Across the wrap, a hole
        // at 14 keeps a slot at 1 whose home is 15.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        slots_[j] = Slot{};
        i = j;
    }
}

void UsageIndex::KeyTable::reserve(size_t count) {
    // Capacity doubles from the current size, or from 16, until count fits in three quarters, and
    // never shrinks: 100 keys in an empty table need 256 slots, since 128 holds only 96.
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (count * 4 > capacity * 3) capacity *= 2;
    if (capacity != slots_.size()) rehash(capacity);
}

void UsageIndex::KeyTable::prefetch(uint32_t tag) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tag)]);
}

void UsageIndex::KeyTable::rehash(size_t capacity) {
    decltype(slots_) old = std::move(slots_);
    slots_ = decltype(slots_)(capacity);
    // Capacity is a power of two, so home takes the top log2(capacity) bits of the tag times the
    // golden-ratio constant; 16 slots give shift 60 and homes 0 to 15.
    shift_ = 64 - std::countr_zero(capacity);
    const size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (!s.file) continue;
        size_t i = home(s.tag);
        while (slots_[i].file) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

namespace {

// Path order, then line order: the order in which a count over the cache meets the copies.
template <class A, class B>
bool earlier_copy(const A& a, const B& b) {
    // Path strings are compared only for different map entries; two pointers to one entry mean the
    // same file.
    if (a.file != b.file) return a.file->first < b.file->first;
    return a.line < b.line;
}

}  // namespace

void UsageIndex::lose(Copy c) {
    Id id{c.file, c.line};
    // Only the latest loss of a copy is kept, because commit needs only to know whether the copy
    // won again after it.
    lost_[id] = ++event_;
}

void UsageIndex::win(Copy c) {
    const CachedEntry& e = c.file->second.entries[c.line];
    won_.push_back(Counted{e.timestamp_ms, e.tokens, c.file, c.line});
    ++event_;
    // While nothing was lost, the order of the wins does not matter: their events are not kept.
    if (!lost_.empty()) {
        // The wins made before the first loss are padded with event 0, which puts them before
        // every loss, the order they really had.
        won_events_.resize(won_.size() - 1, 0);
        won_events_.push_back(event_);
    }
}

void UsageIndex::remove(const CachedFile& file, size_t from) {
    const CachedLog& log = file.second;
    // Last line first: the copies still in place stay readable while their key is looked up.
    for (size_t i = log.entries.size(); i-- > from;) {
        const std::string_view key = log.key(i);
        KeyTable::Slot* slot = table_.find(key, tag_(key));
        if (!slot) continue;  // not added (cannot happen when add and remove pair up)
        const Copy gone{&file, static_cast<uint32_t>(i)};
        // The copy going is the one that counts. The earliest later copy takes its slot and starts
        // counting, and the rest move to be kept under it.
        if (slot->file == gone.file && slot->line == gone.line) {
            lose(gone);
            auto it = more_.empty() ? more_.end() : more_.find(Id{gone.file, gone.line});
            if (it == more_.end()) {
                table_.erase(slot);
                continue;
            }
            std::vector<Copy> more = std::move(it->second);
            more_.erase(it);
            slot->file = more.front().file;
            slot->line = more.front().line;
            more.erase(more.begin());
            win(Copy{slot->file, slot->line});
            if (!more.empty()) more_.emplace(Id{slot->file, slot->line}, std::move(more));
        } else if (!more_.empty()) {
            auto it = more_.find(Id{slot->file, slot->line});
            if (it == more_.end()) continue;
            auto& more = it->second;
            auto copy = std::find_if(more.begin(), more.end(),
                                     [&](const Copy& c) { return c.file == gone.file && c.line == gone.line; });
            if (copy != more.end()) more.erase(copy);
            if (more.empty()) more_.erase(it);
        }
    }
}

void UsageIndex::add(const CachedFile& file, size_t from) {
    const CachedLog& log = file.second;
    const size_t count = log.entries.size();
    // The tags a few lines ahead, their slots fetched while the lines before them are looked up:
    // a first scan meets its keys in no order the table knows, and each lookup would otherwise
    // wait on memory.
    constexpr size_t AHEAD = 8;
    // A ring of eight: tags[i % 8] holds line i's tag until it is read, then line i + 8's.
    uint32_t tags[AHEAD];
    for (size_t i = from; i < count && i < from + AHEAD; ++i) {
        tags[i % AHEAD] = tag_(log.key(i));
        table_.prefetch(tags[i % AHEAD]);
    }
    for (size_t i = from; i < count; ++i) {
        const std::string_view key = log.key(i);
        const uint32_t tag = tags[i % AHEAD];
        if (i + AHEAD < count) {
            tags[i % AHEAD] = tag_(log.key(i + AHEAD));
            table_.prefetch(tags[i % AHEAD]);
        }
        const Copy copy{&file, static_cast<uint32_t>(i)};
        auto [slot, made] = table_.emplace(key, tag);
        if (made) {
            slot->file = copy.file;
            slot->line = copy.line;
            win(copy);
            continue;
        }
        const Copy first{slot->file, slot->line};
        // The new copy comes before the counting one, as when a new file's path sorts earlier. The
        // old first copy stops counting and heads the list of later copies, which is now kept
        // under the new one.
        if (earlier_copy(copy, first)) {
            lose(first);
            std::vector<Copy> more;
            if (auto it = more_.find(Id{first.file, first.line}); it != more_.end()) {
                more = std::move(it->second);
                more_.erase(it);
            }
            more.insert(more.begin(), first);
            slot->file = copy.file;
            slot->line = copy.line;
            more_.emplace(Id{copy.file, copy.line}, std::move(more));
            win(copy);
        } else {
            // upper_bound keeps the later copies in path and line order, the order in which remove
            // promotes them.
            auto& more = more_[Id{first.file, first.line}];
            more.insert(std::upper_bound(more.begin(), more.end(), copy,
                                         [](const Copy& a, const Copy& b) { return earlier_copy(a, b); }),
                        copy);
        }
    }
}

void UsageIndex::reserve(size_t replies) {
    table_.reserve(table_.size() + replies);
    won_.reserve(won_.size() + replies);
}

void UsageIndex::commit() {
    if (lost_.empty() && won_.empty()) return;
    auto before = [](const Counted& a, const Counted& b) {
        if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
        return earlier_copy(a, b);
    };
    if (!lost_.empty()) {
        // A lost copy leaves the list even if it won again afterwards; the filter below brings
        // such a copy back from won_.
        std::erase_if(ordered_, [&](const Counted& c) { return lost_.contains(Id{c.file, c.line}); });
    }
    // A copy that started counting and stopped again later does not count.
    decltype(won_) added;
    if (lost_.empty()) {
        added = std::move(won_);
    } else {
        added.reserve(won_.size());
        won_events_.resize(won_.size(), 0);
        for (size_t i = 0; i < won_.size(); ++i) {
            const Counted& c = won_[i];
            auto lost = lost_.find(Id{c.file, c.line});
            // A win counts only when no loss followed it. A copy that won at event 2 and was lost
            // at 5 is dropped; one lost at 3 and won at 7 is kept.
            if (lost == lost_.end() || lost->second < won_events_[i]) added.push_back(c);
        }
    }
    std::sort(added.begin(), added.end(), before);
    if (ordered_.empty()) {
        ordered_ = std::move(added);
    } else if (!added.empty()) {
        const size_t middle = ordered_.size();
        ordered_.insert(ordered_.end(), added.begin(), added.end());
        std::inplace_merge(ordered_.begin(), ordered_.begin() + static_cast<std::ptrdiff_t>(middle), ordered_.end(),
                           before);
    }
    lost_.clear();
    won_ = {};
    won_events_ = {};
    ++generation_;
}

void UsageIndex::form_blocks(size_t first) const {
    if (blocks_ && blocks_->generation == generation_ && blocks_->start == first) return;
    Blocks b{generation_, first, {}, {}, 0};
    // When only the start moved on, the blocks from the first old block start that also starts
    // a block now are the old ones: from there on the same replies form them the same way.
    const Blocks* old = blocks_ && blocks_->generation == generation_ && blocks_->start < first ? &*blocks_ : nullptr;
    size_t next_old = 0;
    for (size_t i = first; i < ordered_.size(); ++i) {
        const Counted& c = ordered_[i];
        // A reply joins the open block while it lies under five hours past the block's start. The
        // start is the hour, not the reply, so replies at 10:59 and 14:59 share a block and one at
        // 15:00 opens the next.
        if (!b.blocks.empty() && c.timestamp_ms < b.blocks.back().start + FIVE_HOURS_MS) {
            b.blocks.back().tokens = saturating_add(b.blocks.back().tokens, c.tokens);
            continue;
        }
        if (old) {
            // old->firsts rises, and new block starts are met in rising order, so each search
            // resumes where the last one stopped.
            next_old = static_cast<size_t>(std::lower_bound(old->firsts.begin() + static_cast<std::ptrdiff_t>(next_old),
                                                            old->firsts.end(), i) - old->firsts.begin());
            if (next_old < old->firsts.size() && old->firsts[next_old] == i) {
                b.blocks.insert(b.blocks.end(), old->blocks.begin() + static_cast<std::ptrdiff_t>(next_old), old->blocks.end());
                b.firsts.insert(b.firsts.end(), old->firsts.begin() + static_cast<std::ptrdiff_t>(next_old), old->firsts.end());
                break;
            }
        }
        const int64_t ts = c.timestamp_ms;
        // The hour is floored toward minus infinity, so a time before 1970 goes to the hour
        // before: -1 ms gives hour -1.
        const int64_t hour = ts / HOUR_MS - (ts % HOUR_MS < 0 ? 1 : 0);
        b.blocks.push_back({hour * HOUR_MS, c.tokens});
        b.firsts.push_back(i);
    }
    for (size_t i = 0; i + 1 < b.blocks.size(); ++i) b.largest_but_last = std::max(b.largest_but_last, b.blocks[i].tokens);
    blocks_ = std::move(b);
}

uint64_t UsageIndex::week_tokens(size_t start) const {
    // A sum that never reached the ceiling is exact, so the replies that left can be taken off.
    if (week_ && week_->generation == generation_ && week_->start <= start && week_->tokens != UINT64_MAX) {
        // Moving the start from 10 to 12 takes off the tokens of replies 10 and 11. A new
        // generation, an earlier start or a saturated sum is summed afresh below instead.
        for (size_t i = week_->start; i < start; ++i) week_->tokens -= ordered_[i].tokens;
        week_->start = start;
        return week_->tokens;
    }
    uint64_t week = 0;
    for (size_t i = start; i < ordered_.size(); ++i) week = saturating_add(week, ordered_[i].tokens);
    week_ = Week{generation_, start, week};
    return week;
}

// A reply exactly 30 days old no longer counts because the test is >=, and one stamped after
// now_ms has a negative age and counts.
size_t UsageIndex::counted_start(int64_t now_ms) const {
    // Time order makes what counts (younger than 30 days, or in the future) a tail of the list.
    return static_cast<size_t>(
        std::partition_point(ordered_.begin(), ordered_.end(),
                             [now_ms](const Counted& c) { return now_ms - c.timestamp_ms >= THIRTY_DAYS_MS; }) -
        ordered_.begin());
}

const std::vector<UsageBlock>& UsageIndex::blocks(int64_t now_ms) const {
    form_blocks(counted_start(now_ms));
    return blocks_->blocks;
}

std::optional<ClaudeEstimate> UsageIndex::estimate(int64_t now_ms) const {
    const size_t first = counted_start(now_ms);
    // Nothing is returned when no reply counts, so an empty list gives no estimate rather than
    // zeros.
    if (first == ordered_.size()) return std::nullopt;
    form_blocks(first);
    const auto week_start = std::partition_point(ordered_.begin() + static_cast<std::ptrdiff_t>(first), ordered_.end(),
                                                 [now_ms](const Counted& c) { return now_ms - c.timestamp_ms >= WEEK_MS; });
    const uint64_t week = week_tokens(static_cast<size_t>(week_start - ordered_.begin()));
    return estimate_from_blocks(blocks_->blocks, blocks_->largest_but_last, week, now_ms);
}

}  // namespace tavrel::limits
