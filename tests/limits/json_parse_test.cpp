/*
 * Checks parse_json_limited against the JSON library's own parse for both the insertion-ordered
 * Json and SortedJson, including duplicate keys, large objects and texts that must be refused.
 */
#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::limits {
namespace {

// Objects large enough to be indexed, with repeats before and after the index exists: the
// member order and the values must be the library's own.
TEST(LimitedJson, MembersAsTheLibraryBuildsThem) {
    std::string wide = "{";
    for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Forty members k0..k39, then later repeats of k3 and a duplicate k0 nested inside k35.
    wide += R"("k3":"again","k35":{"x":[1,{"k0":0,"k0":1}]},"k40":null})";
    const std::string texts[] = {
        R"({"b":1,"a":2,"b":3})",
        R"([{"z":{},"y":[]},{"":1,"":2},"s",1.5,-7,18446744073709551615,true,null])",
        wide,
    };
    for (const auto& text : texts) {
        auto ordered = parse_json_limited<Json>(text);
        ASSERT_TRUE(ordered) << text;
        // Comparing dumps checks member order as well as values.
        EXPECT_EQ(ordered->dump(), Json::parse(text).dump()) << text;
        auto sorted = parse_json_limited<SortedJson>(text);
        ASSERT_TRUE(sorted) << text;
        EXPECT_EQ(*sorted, SortedJson::parse(text)) << text;
    }
}

TEST(LimitedJson, AHookBodyOfAHundredThousandMembersKeepsItsOrder) {
    std::string text = "{";
    // Keys run from 99999 down to 0, so key k sits at index 99999 - k and "5" sits at 99994.
    for (int i = 99'999; i >= 0; --i) text += "\"" + std::to_string(i) + "\":" + std::to_string(i % 7) + ",";
    text += R"("5":"last"})";  // a repeat keeps the first place and takes the later value
    ASSERT_LE(text.size(), 1'048'576u);
    auto value = parse_json_limited<Json>(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 100'000u);
    EXPECT_EQ(value->begin().key(), "99999");
    EXPECT_EQ(std::next(value->begin(), 99'994).key(), "5");
    EXPECT_EQ(std::next(value->begin(), 99'994).value(), "last");
    EXPECT_EQ(std::prev(value->end()).key(), "0");
}

TEST(LimitedJson, RefusesWhatIsNotExactlyOneValue) {
    // The explicit lengths keep the embedded NULs; the cases also cover trailing text, a
    // byte-order mark, empty input, an out-of-range number and a trailing comma.
    const std::string texts[] = {
        std::string("{}\0x", 4), std::string("{}\0", 3), std::string("\0{}", 3),
        std::string("\"a\0b\"", 5), "{} x", "\xEF\xBB\xBF{}", "", "1e400", "[1,]",
    };
    for (const auto& text : texts) EXPECT_FALSE(parse_json_limited<Json>(text)) << text;
    EXPECT_TRUE(parse_json_limited<Json>("{} \t\r\n"));
    // A nesting depth of 600 is refused and 512 is accepted.
    EXPECT_FALSE(parse_json_limited<Json>(std::string(600, '[') + std::string(600, ']')));
    EXPECT_TRUE(parse_json_limited<Json>(std::string(512, '[') + std::string(512, ']')));
}

}  // namespace
}  // namespace tavrel::limits
