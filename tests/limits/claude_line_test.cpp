#include "limits/claude_line.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include "base/json_parse.hpp"
#include "limits/text.hpp"

namespace tavrel::limits {
namespace {

std::optional<UsageEntry> entry(int64_t ts, uint64_t tokens, std::string key) {
    return UsageEntry{ts, tokens, std::move(key)};
}

constexpr int64_t T1059 = 1741604340000;  // 2025-03-10T10:59:00Z

TEST(ClaudeCodeLine, TableOfLines) {
    struct Case {
        std::string line;
        std::optional<UsageEntry> want;
    };
    const std::string head = R"({"type":"assistant","timestamp":"2025-03-10T10:59:00.000Z","requestId":"req_1",)";
    const Case cases[] = {
        {head + R"("message":{"id":"msg_1","usage":{"input_tokens":1000,"output_tokens":200,"cache_creation_input_tokens":300,"cache_read_input_tokens":50000}}})",
         entry(T1059, 1500, "msg_1:req_1")},
        // "usage" without "assistant": not parsed at all.
        {R"({"type":"user","timestamp":"2025-03-10T11:00:00Z","message":{"role":"user","usage":{"input_tokens":9}}})",
         std::nullopt},
        // no zone on the time stamp
        {R"({"type":"assistant","timestamp":"2025-03-10T11:40:00","message":{"id":"m","usage":{}}})", std::nullopt},
        // strings, negatives, fractions and exponents count 0
        {head + R"("message":{"id":"msg_3","usage":{"input_tokens":700,"output_tokens":"12","cache_creation_input_tokens":-5}}})",
         entry(T1059, 700, "msg_3:req_1")},
        {head + R"("message":{"id":"m","usage":{"input_tokens":5.0,"output_tokens":1e3,"cache_creation_input_tokens":18446744073709551616}}})",
         entry(T1059, 0, "m:req_1")},
        // usage that is not an object counts 0; no ids share ":"
        {R"({"type":"assistant","timestamp":"2025-03-10T10:59:00Z","message":{"usage":"n/a"}})", entry(T1059, 0, ":")},
        // trailing text, but trailing JSON white space is fine
        {head + R"("message":{"id":"m","usage":{"output_tokens":10}}} x)", std::nullopt},
        {head + "\"message\":{\"id\":\"m\",\"usage\":{\"output_tokens\":10}}} \t\r", entry(T1059, 10, "m:req_1")},
        // message must be an object holding usage
        {head + R"("message":{"id":"m"},"x":"usage"})", std::nullopt},
        {head + R"("message":["usage"]})", std::nullopt},
        // a later duplicate member replaces the earlier one
        {head + R"("message":{"id":"m","usage":{"input_tokens":1,"input_tokens":4}},"requestId":7})", entry(T1059, 4, "m:")},
        {head + R"("message":{"id":"a","usage":{"input_tokens":1}},"message":{"usage":2}})", entry(T1059, 0, ":req_1")},
        // escapes in names and values are decoded
        {R"({"type":"assistant","time\u0073tamp":"2025-03-10T10:59:00Z","message":{"id":"m\u00e9\ud83d\ude00","usage":{"input_tokens":3}}})",
         entry(T1059, 3, "m\xC3\xA9\xF0\x9F\x98\x80:")},
        // sums saturate instead of wrapping
        {head + R"("message":{"id":"m","usage":{"input_tokens":18446744073709551615,"output_tokens":2}}})",
         entry(T1059, UINT64_MAX, "m:req_1")},
        // malformed JSON anywhere in the line
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"content":[1,2,]})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"s":"\ud800"})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"s":"\udc00"})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"s":"\ud800\u0041"})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":01}}})", std::nullopt},
        {head + "\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":1}},\"s\":\"tab\there\"}", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},})", std::nullopt},
        {"\xEF\xBB\xBF" + head + R"("message":{"id":"m","usage":{}}})", std::nullopt},
        // a number past the range of a double is refused, as by the library; one that only
        // loses precision or underflows is fine
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"cost":1e400})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1e400}}})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"cost":-0.0018E+311})", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"cost":1)" + std::string(400, '0') + "}", std::nullopt},
        {head + R"("message":{"id":"m","usage":{"input_tokens":1}},"cost":[1.7e308,-0.0017E+311,1e-400,0.0e99999]})",
         entry(T1059, 1, "m:req_1")},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_claude_code_line(c.line), c.want) << c.line;
}

TEST(ClaudeCodeLine, DeepNestingIsRejectedNotRecursedInto) {
    const std::string head = R"({"type":"assistant","timestamp":"2025-03-10T10:59:00Z","message":{"usage":{}},"x":)";
    std::string ok = head + std::string(509, '[') + std::string(509, ']') + "}";
    std::string deep = head + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(parse_claude_code_line(ok));
    EXPECT_FALSE(parse_claude_code_line(deep));
}

// The two words a line must hold are looked for many bytes at a time: each is found wherever
// it starts, up to the line's last bytes, and one byte off is not taken for it.
TEST(ClaudeCodeLine, TheWordsAreFoundAtEveryPlace) {
    const std::string tail = R"({"timestamp":"2025-03-10T10:59:00Z","message":{"usage":{"input_tokens":1}},"type":"assistant"})";
    const std::string head = R"({"type":"assistant","message":{"usage":{"input_tokens":1}},"timestamp":"2025-03-10T10:59:00Z"})";
    for (size_t pad = 0; pad < 40; ++pad) {
        for (const std::string& line : {tail, head}) {
            const std::string padded = std::string(pad, ' ') + line;
            EXPECT_EQ(parse_claude_code_line(padded), entry(T1059, 1, ":")) << padded;
            for (auto [word, near_miss] : {std::pair{"\"assistant\"", "\"assistanT\""}, {"\"usage\"", "\"usagE\""},
                                           {"\"assistant\"", "\"Assistant\""}, {"\"usage\"", "\"usagee\""}}) {
                std::string missed = padded;
                missed.replace(missed.find(word), std::strlen(word), near_miss);
                EXPECT_EQ(parse_claude_code_line(missed), std::nullopt) << missed;
            }
        }
    }
}

// The rules written over the JSON library's document, to hold the fast reader to.
std::optional<UsageEntry> reference(std::string_view line) {
    if (line.find("\"usage\"") == std::string_view::npos || line.find("\"assistant\"") == std::string_view::npos)
        return std::nullopt;
    auto v = parse_json_limited<SortedJson>(line);
    if (!v || !v->is_object()) return std::nullopt;
    auto ts = v->find("timestamp");
    if (ts == v->end() || !ts->is_string()) return std::nullopt;
    auto ms = parse_rfc3339_ms(ts->get<std::string>());
    auto msg = v->find("message");
    if (!ms || msg == v->end() || !msg->is_object() || msg->empty() || !msg->contains("usage")) return std::nullopt;
    const auto& usage = (*msg)["usage"];
    uint64_t tokens = 0;
    if (usage.is_object()) {
        for (const char* name : {"input_tokens", "output_tokens", "cache_creation_input_tokens"}) {
            auto it = usage.find(name);
            if (it != usage.end() && it->is_number_unsigned()) tokens = saturating_add(tokens, it->get<uint64_t>());
        }
    }
    std::string key;
    if (auto id = msg->find("id"); id != msg->end() && id->is_string()) key = id->get<std::string>();
    key += ':';
    if (auto rid = v->find("requestId"); rid != v->end() && rid->is_string()) key += rid->get<std::string>();
    return UsageEntry{*ms, tokens, key};
}

TEST(ClaudeCodeLine, AgreesWithTheJsonLibraryOnMutatedLines) {
    const std::string seeds[] = {
        R"({"type":"assistant","timestamp":"2025-03-10T10:59:00.000Z","requestId":"req_1","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"a \"quoted\" \\ \u00e9 line"},{"n":-1.5e-3}],"usage":{"input_tokens":1000,"output_tokens":200,"cache_creation_input_tokens":300,"cache_read_input_tokens":50000}},"ok":true,"none":null})",
        R"({"message":{"usage":{"output_tokens":10},"id":"m2"},"type":"assistant","timestamp":"2025-03-10T16:20:00+02:00","arr":[[],{},[1,[2,{"usage":"x"}]]],"e":"\ud83d\ude00\u00e9\n"})",
    };
    const std::string alphabet = "{}[]\",:\\/0123456789-+.eEtrufalsn u\t";
    std::mt19937 rng(20250310);
    size_t agreed_entries = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string s = seeds[i % 2];
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < edits; ++k) {
            size_t at = rng() % s.size();
            switch (rng() % 3) {
                case 0: s.erase(at, 1); break;
                case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                default: s[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        if (!is_valid_utf8(s)) continue;
        auto want = reference(s);
        ASSERT_EQ(parse_claude_code_line(s), want) << s;
        agreed_entries += want.has_value();
    }
    EXPECT_GT(agreed_entries, 1000u);  // the corpus exercises accepted lines too
}

}  // namespace
}  // namespace tavrel::limits
