#include "limits/usage_index.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "limits/log_scan.hpp"
#include "limits/text.hpp"

namespace tavrel::limits {

namespace {

uint64_t key_hash(std::string_view key) { return std::hash<std::string_view>()(key); }

}  // namespace

UsageIndex::Copies* UsageIndex::find(const std::string& key, uint64_t hash) {
    if (auto it = by_hash_.find(hash); it != by_hash_.end()) {
        const Copy& c = it->second.first;
        if (c.file->second.entries[c.line].key == key) return &it->second;
    }
    if (collided_.empty()) return nullptr;
    auto it = collided_.find(key);
    return it == collided_.end() ? nullptr : &it->second;
}

UsageIndex::Copies& UsageIndex::make(const std::string& key, uint64_t hash) {
    auto [it, made] = by_hash_.try_emplace(hash);
    if (made) return it->second;
    return collided_[key];
}

void UsageIndex::erase(const std::string& key, uint64_t hash) {
    if (auto it = by_hash_.find(hash); it != by_hash_.end()) {
        const Copy& c = it->second.first;
        if (c.file->second.entries[c.line].key == key) {
            by_hash_.erase(it);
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
    if (won_.erase(id) == 0) lost_.insert(id);
}

void UsageIndex::win(Copy c) {
    const UsageEntry& e = c.file->second.entries[c.line];
    won_[Id{c.file, c.line}] = Counted{e.timestamp_ms, e.tokens, c.file, c.line};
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

void UsageIndex::commit() {
    if (lost_.empty() && won_.empty()) return;
    auto before = [](const Counted& a, const Counted& b) {
        if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
        return earlier_copy(a, b);
    };
    if (!lost_.empty()) {
        std::erase_if(ordered_, [&](const Counted& c) { return lost_.contains(Id{c.file, c.line}); });
    }
    std::vector<Counted> added;
    added.reserve(won_.size());
    for (const auto& [id, c] : won_) added.push_back(c);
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
    won_.clear();
    ++generation_;
}

std::optional<ClaudeEstimate> UsageIndex::estimate(int64_t now_ms) const {
    // Time order makes what counts (younger than 30 days, or in the future) a tail of the list.
    auto older_than = [now_ms](int64_t age) {
        return [now_ms, age](const Counted& c) { return now_ms - c.timestamp_ms >= age; };
    };
    const auto start = std::partition_point(ordered_.begin(), ordered_.end(), older_than(THIRTY_DAYS_MS));
    if (start == ordered_.end()) return std::nullopt;
    const size_t first = static_cast<size_t>(start - ordered_.begin());

    if (!blocks_ || blocks_->generation != generation_ || blocks_->start != first) {
        Blocks b{generation_, first, {}, 0};
        for (auto it = start; it != ordered_.end(); ++it) {
            if (!b.blocks.empty() && it->timestamp_ms < b.blocks.back().start + FIVE_HOURS_MS) {
                b.blocks.back().tokens = saturating_add(b.blocks.back().tokens, it->tokens);
            } else {
                const int64_t ts = it->timestamp_ms;
                const int64_t hour = ts / HOUR_MS - (ts % HOUR_MS < 0 ? 1 : 0);
                b.blocks.push_back({hour * HOUR_MS, it->tokens});
            }
        }
        for (size_t i = 0; i + 1 < b.blocks.size(); ++i) b.largest_but_last = std::max(b.largest_but_last, b.blocks[i].tokens);
        blocks_ = std::move(b);
    }

    uint64_t week = 0;
    for (auto it = std::partition_point(start, ordered_.end(), older_than(WEEK_MS)); it != ordered_.end(); ++it)
        week = saturating_add(week, it->tokens);
    return estimate_from_blocks(blocks_->blocks, blocks_->largest_but_last, week, now_ms);
}

}  // namespace tavrel::limits
