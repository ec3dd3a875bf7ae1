#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

std::string nested(int levels, const std::string& inside = "") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(JsonDepthLimit, ExactlyTheLimitParsesOneMoreDoesNot) {
    struct Case {
        std::string text;
        bool parses;
        std::optional<Json> trimmed;  // nothing: the trimmed parse fails too
        bool too_deep;
    };
    const Case cases[] = {
        {nested(512), true, Json::parse(nested(512)), false},
        {nested(513), false, Json::parse(nested(512, "null")), true},
        // The outer levels stay; the first container past the limit stands as null.
        {R"({"id":3,"a":)" + nested(100'000) + R"(,"b":[1]})", false,
         Json{{"id", 3}, {"a", Json::parse(nested(511, "null"))}, {"b", Json::array({1})}}, true},
        {"{\"id\":3," + nested(100'000), false, std::nullopt, false},  // never closed: not JSON
        {"[1] x", false, std::nullopt, false},
        {std::string("{}\0x", 4), false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 40);
        EXPECT_EQ(parse_json_limited<Json>(c.text).has_value(), c.parses) << shown;
        auto trimmed = parse_json_trimmed<Json>(c.text);
        ASSERT_EQ(trimmed.has_value(), c.trimmed.has_value()) << shown;
        if (!trimmed) continue;
        EXPECT_EQ(trimmed->value, *c.trimmed) << shown;
        EXPECT_EQ(trimmed->too_deep, c.too_deep) << shown;
    }
    // An empty view with no storage behind it (what a fuzzer or an empty file hands over) is
    // refused like any other text that is not JSON.
    EXPECT_FALSE(parse_json_limited<Json>(std::string_view{}).has_value());
    EXPECT_FALSE(parse_json_trimmed<Json>(std::string_view{}).has_value());
}

TEST(JsonDepthLimit, NestingOfAValueInMemory) {
    Json value = 1;
    for (int i = 0; i < 512; ++i) value = Json::array({std::move(value)});
    EXPECT_FALSE(nests_deeper_than(value, 512));
    EXPECT_TRUE(nests_deeper_than(Json{{"x", value}}, 512));
    EXPECT_FALSE(nests_deeper_than(Json("text"), 0));
    EXPECT_TRUE(nests_deeper_than(Json::object(), 0));
}

}  // namespace
}  // namespace tavrel
