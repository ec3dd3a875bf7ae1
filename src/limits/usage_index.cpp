#include "limits/usage_index.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>

#include "limits/log_scan.hpp"
#include "limits/text.hpp"
#include "platform/large_pages.hpp"

namespace tavrel::limits {

namespace {

uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>()(key); }

constexpr size_t HUGE_PAGE = 2 << 20;

}  // namespace

void* allocate_large(size_t bytes) {
    if (bytes < HUGE_PAGE) return ::operator new(bytes);
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = platform::allocate_pages(rounded);
    if (!p) throw std::bad_alloc();
    return p;
}

void free_large(void* p, size_t bytes) {
    if (bytes < HUGE_PAGE) ::operator delete(p);
    else platform::free_pages(p);
}

UsageIndex::Copies* UsageIndex::HashSlots::find(uint64_t hash) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (is_free(s)) return nullptr;
        if (s.hash == hash) return &s.copies;
    }
}

std::pair<UsageIndex::Copies*, bool> UsageIndex::HashSlots::try_emplace(uint64_t hash) {
    if (Copies* found = find(hash)) return {found, false};
    // At most three quarters full, so a probe stays short.
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(slots_.size() * 2, 16));
    const size_t mask = slots_.size() - 1;
    size_t i = home(hash);
    while (!is_free(slots_[i])) i = (i + 1) & mask;
    slots_[i].hash = hash;
    ++size_;
    return {&slots_[i].copies, true};
}

void UsageIndex::HashSlots::erase(uint64_t hash) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t i = home(hash);
    for (;; i = (i + 1) & mask) {
        if (is_free(slots_[i])) return;
        if (slots_[i].hash == hash) break;
    }
    slots_[i] = Slot{};
    --size_;
    // Pull later slots of the run back over the hole, so no probe ends early at it: a slot
    // moves when the hole lies between its home and where it is.
    for (size_t j = (i + 1) & mask; !is_free(slots_[j]); j = (j + 1) & mask) {
        const size_t k = home(slots_[j].hash);
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays) continue;
        slots_[i] = std::move(slots_[j]);
        slots_[j] = Slot{};
        i = j;
    }
}

void UsageIndex::HashSlots::reserve(size_t count) {
    size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (count * 4 > capacity * 3) capacity *= 2;
    if (capacity != slots_.size()) rehash(capacity);
}

void UsageIndex::HashSlots::rehash(size_t capacity) {
    decltype(slots_) old = std::move(slots_);
    slots_ = decltype(slots_)(capacity);
    shift_ = 64 - std::countr_zero(capacity);
    const size_t mask = capacity - 1;
    for (Slot& s : old) {
        if (is_free(s)) continue;
        size_t i = home(s.hash);
        while (!is_free(slots_[i])) i = (i + 1) & mask;
        slots_[i] = std::move(s);
    }
}

UsageIndex::Copies* UsageIndex::find(const std::string& key, uint64_t hash) {
    if (Copies* copies = by_hash_.find(hash)) {
        const Copy& c = copies->first;
        if (c.file->second.entries[c.line].key == key) return copies;
    }
    if (collided_.empty()) return nullptr;
    auto it = collided_.find(key);
    return it == collided_.end() ? nullptr : &it->second;
}

UsageIndex::Copies& UsageIndex::make(const std::string& key, uint64_t hash) {
    auto [copies, made] = by_hash_.try_emplace(hash);
    if (made) return *copies;
    return collided_[key];
}

void UsageIndex::erase(const std::string& key, uint64_t hash) {
    if (Copies* copies = by_hash_.find(hash)) {
        const Copy& c = copies->first;
        if (c.file->second.entries[c.line].key == key) {
            by_hash_.erase(hash);
            return;
        }
    }
    collided_.erase(key);
}

namespace {

// Path order, then line order: the order in which a count over the cache meets the copies.
template <class A, class B>
bool earlier_copy(const A& a, const B& b) {
    if (a.file != b.file) return a.file->first < b.file->first;
    return a.line < b.line;
}

}  // namespace

void UsageIndex::lose(Copy c) {
    Id id{c.file, c.line};
    lost_[id] = ++event_;
}

void UsageIndex::win(Copy c) {
    const UsageEntry& e = c.file->second.entries[c.line];
    won_.push_back(Counted{e.timestamp_ms, e.tokens, c.file, c.line});
    ++event_;
    // While nothing was lost, the order of the wins does not matter: their events are not kept.
    if (!lost_.empty()) {
        won_events_.resize(won_.size() - 1, 0);
        won_events_.push_back(event_);
    }
}

void UsageIndex::remove(const CachedFile& file, size_t from) {
    const auto& entries = file.second.entries;
    // Last line first: the copies still in place stay readable while their key is looked up.
    for (size_t i = entries.size(); i-- > from;) {
        const std::string& key = entries[i].key;
        const uint64_t hash = key_hash(key);
        Copies* copies = find(key, hash);
        if (!copies) continue;  // not added (cannot happen when add and remove pair up)
        const Copy gone{&file, static_cast<uint32_t>(i)};
        if (copies->first.file == gone.file && copies->first.line == gone.line) {
            lose(gone);
            if (!copies->more || copies->more->empty()) {
                erase(key, hash);
                continue;
            }
            copies->first = copies->more->front();
            copies->more->erase(copies->more->begin());
            win(copies->first);
        } else if (copies->more) {
            auto& more = *copies->more;
            auto it = std::find_if(more.begin(), more.end(),
                                   [&](const Copy& c) { return c.file == gone.file && c.line == gone.line; });
            if (it != more.end()) more.erase(it);
        }
    }
}

void UsageIndex::add(const CachedFile& file, size_t from) {
    const auto& entries = file.second.entries;
    for (size_t i = from; i < entries.size(); ++i) {
        const std::string& key = entries[i].key;
        const uint64_t hash = key_hash(key);
        const Copy copy{&file, static_cast<uint32_t>(i)};
        Copies* found = find(key, hash);
        if (!found) {
            Copies& made = make(key, hash);
            made.first = copy;
            made.more.reset();
            win(copy);
            continue;
        }
        Copies& copies = *found;
        if (!copies.more) copies.more = std::make_unique<std::vector<Copy>>();
        auto& more = *copies.more;
        if (earlier_copy(copy, copies.first)) {
            lose(copies.first);
            more.insert(more.begin(), copies.first);
            copies.first = copy;
            win(copy);
        } else {
            more.insert(std::upper_bound(more.begin(), more.end(), copy,
                                         [](const Copy& a, const Copy& b) { return earlier_copy(a, b); }),
                        copy);
        }
    }
}

void UsageIndex::reserve(size_t replies) {
    by_hash_.reserve(by_hash_.size() + replies);
    won_.reserve(won_.size() + replies);
}

void UsageIndex::commit() {
    if (lost_.empty() && won_.empty()) return;
    auto before = [](const Counted& a, const Counted& b) {
        if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
        return earlier_copy(a, b);
    };
    if (!lost_.empty()) {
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
        if (!b.blocks.empty() && c.timestamp_ms < b.blocks.back().start + FIVE_HOURS_MS) {
            b.blocks.back().tokens = saturating_add(b.blocks.back().tokens, c.tokens);
            continue;
        }
        if (old) {
            next_old = static_cast<size_t>(std::lower_bound(old->firsts.begin() + static_cast<std::ptrdiff_t>(next_old),
                                                            old->firsts.end(), i) - old->firsts.begin());
            if (next_old < old->firsts.size() && old->firsts[next_old] == i) {
                b.blocks.insert(b.blocks.end(), old->blocks.begin() + static_cast<std::ptrdiff_t>(next_old), old->blocks.end());
                b.firsts.insert(b.firsts.end(), old->firsts.begin() + static_cast<std::ptrdiff_t>(next_old), old->firsts.end());
                break;
            }
        }
        const int64_t ts = c.timestamp_ms;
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
        for (size_t i = week_->start; i < start; ++i) week_->tokens -= ordered_[i].tokens;
        week_->start = start;
        return week_->tokens;
    }
    uint64_t week = 0;
    for (size_t i = start; i < ordered_.size(); ++i) week = saturating_add(week, ordered_[i].tokens);
    week_ = Week{generation_, start, week};
    return week;
}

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
    if (first == ordered_.size()) return std::nullopt;
    form_blocks(first);
    const auto week_start = std::partition_point(ordered_.begin() + static_cast<std::ptrdiff_t>(first), ordered_.end(),
                                                 [now_ms](const Counted& c) { return now_ms - c.timestamp_ms >= WEEK_MS; });
    const uint64_t week = week_tokens(static_cast<size_t>(week_start - ordered_.begin()));
    return estimate_from_blocks(blocks_->blocks, blocks_->largest_but_last, week, now_ms);
}

}  // namespace tavrel::limits
