/*
 * Checks how the shell recognizes its own asset origin and builds the scripts that deliver
 * messages to the page. is_asset_uri must accept only the exact host localhost under the tavrel
 * scheme, with no port, longer host or other scheme, and asset_uri must build addresses that pass
 * it. delivery_script must wrap any message, even hostile or non-JSON text, as one pure-ASCII JSON
 * string literal that parses back to the original, replacing invalid UTF-8 instead of throwing.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shell/web_origin.hpp"

namespace tavrel::shell {
namespace {

TEST(WebOrigin, OnlyTheAssetOriginCounts) {
    struct Case {
        const char* uri;
        bool own;
    } cases[] = {
        {"tavrel://localhost/index.html", true},
        {"tavrel://localhost/", true},
        {"tavrel://localhost", true},
        {"tavrel://localhost?x=1", true},
        {"tavrel://localhost#top", true},
        {"tavrel://localhost.example.com/index.html", false},
        {"tavrel://localhost:1420/index.html", false},
        {"tavrel://localhostx/", false},
        {"tavrel://other/index.html", false},
        {"http://localhost/index.html", false},
        {"http://localhost:1420/", false},
        {"file:///tmp/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    // A query or fragment straight after the host still counts as the origin; a port, or a host
    // that only starts with "localhost", does not.
    for (const auto& c : cases) EXPECT_EQ(is_asset_uri(c.uri), c.own) << c.uri;
}

TEST(WebOrigin, EntryAddressIsUnderTheOrigin) {
    EXPECT_EQ(asset_uri("index.html"), "tavrel://localhost/index.html");
    // A leading slash is not doubled.
    EXPECT_EQ(asset_uri("/index.html"), "tavrel://localhost/index.html");
    EXPECT_TRUE(is_asset_uri(asset_uri("index.html")));
}

// The message must reach the page whole, and nothing in it may step out of the call: it
// travels as one ASCII string literal that the page parses.
TEST(WebOrigin, DeliveryCarriesTheMessageAsOneStringLiteral) {
    const std::string head = "window.__TAVREL_DELIVER__&&window.__TAVREL_DELIVER__(JSON.parse(";
    const std::string tail = "));";
    const char* messages[] = {
        R"({"kind":"event","event":"media","id":3,"payload":{"title":"a\");alert(1);//"}})",
        "{\"kind\":\"event\",\"payload\":\"\u2028</script>\xE2\x80\xA9 \xC3\xA7\"}",
        "\");alert(1);(\"",  // not even JSON: still only a string
    };
    for (std::string message : messages) {
        std::string script = delivery_script(message);
        ASSERT_TRUE(script.starts_with(head)) << script;
        ASSERT_TRUE(script.ends_with(tail)) << script;
        // Cuts out just the argument to JSON.parse; it must be ASCII only, so U+2028, U+2029 and
        // other non-ASCII bytes arrive escaped, and parsing it must give back the exact message.
        std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
        for (unsigned char c : literal) EXPECT_LT(c, 0x80) << script;
        Json parsed = Json::parse(literal);
        ASSERT_TRUE(parsed.is_string()) << script;
        EXPECT_EQ(parsed.get<std::string>(), message);
    }
}

TEST(WebOrigin, BytesThatAreNotUtf8AreReplacedNotThrown) {
    std::string script;
    ASSERT_NO_THROW(script = delivery_script("{\"payload\":\"bad \xFF byte\"}"));
    // The lone 0xFF byte comes out as the escaped replacement character.
    EXPECT_NE(script.find("\\ufffd"), std::string::npos) << script;
}

}  // namespace
}  // namespace tavrel::shell
