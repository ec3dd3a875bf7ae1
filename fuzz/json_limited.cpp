// The depth-limited JSON parse that every JSON from outside goes through (hook bodies, Codex
// log lines, account replies), and the Codex line reader on top of it.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "base/json_parse.hpp"
#include "limits/log_scan.hpp"

using namespace tavrel;

namespace {

// Nesting of arrays and objects, without recursion: a scalar is 0, "[]" is 1.
template <class J>
int depth(const J& root) {
    int deepest = 0;
    std::vector<std::pair<const J*, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        auto [node, d] = todo.back();
        todo.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, d + 1);
        for (const auto& child : *node) todo.emplace_back(&child, d + 1);
    }
    return deepest;
}

constexpr int kSmallLimit = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto ordered = parse_json_limited<Json>(text);
    auto sorted = parse_json_limited<SortedJson>(text);
    TAVREL_FUZZ_CHECK(ordered.has_value() == sorted.has_value());

    auto small = parse_json_limited<Json>(text, kSmallLimit);
    if (ordered) {
        int d = depth(*ordered);
        TAVREL_FUZZ_CHECK(d <= MAX_JSON_DEPTH);
        TAVREL_FUZZ_CHECK(small.has_value() == (d <= kSmallLimit));
        if (small) TAVREL_FUZZ_CHECK(*small == *ordered);
        // No raw NUL survives a strict parse: inside a string it is a control byte, outside
        // it is not a token.
        TAVREL_FUZZ_CHECK(text.find('\0') == std::string_view::npos);
        // What was read writes back as text that reads as the same value.
        std::string written = ordered->dump();
        auto again = parse_json_limited<Json>(written);
        TAVREL_FUZZ_CHECK(again && *again == *ordered);
        TAVREL_FUZZ_CHECK(SortedJson::parse(written) == *sorted);
    } else {
        TAVREL_FUZZ_CHECK(!small);
    }

    // The Codex path reads the same bytes as one session log line.
    if (limits::codex_limits_from_line(text, 1'740'000'000'000)) TAVREL_FUZZ_CHECK(sorted.has_value());
    return 0;
}
