// discord_token.json (sealed secrets, tolerant reading, atomic 0600 writes) and the two token
// endpoints against a loopback server.

#include "discord/tokens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "limits/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::discord {
namespace {

using limits::test::HttpRequest;
using limits::test::HttpResponse;
using limits::test::HttpTestServer;
using ::tavrel::test::read_text;
using ::tavrel::test::ScopedEnv;
using ::tavrel::test::TempDir;

// Fixed "now" in Unix seconds, so every expiry below is exact arithmetic: an expires_in of 3600
// gives 1700000000 + 3600 = 1700003600.
constexpr uint64_t kNowSecs = 1'700'000'000;

// Each test gets its own temporary folder; protection_ and file_ are built from dir_, so dir_ must
// stay declared first.
class TokenFile : public ::testing::Test {
protected:
    TempDir dir_;
    // Seals with a key kept in user.key inside the temporary folder; text sealed under any other
    // key file does not open here, which the reading test relies on.
    platform::DataProtection protection_{dir_ / "user.key"};
    // The "app" folder is never created by the tests, so a save that succeeds shows the writer
    // makes the missing parent folder itself.
    std::filesystem::path file_ = dir_ / "app" / "discord_token.json";
};

TEST_F(TokenFile, IsWrittenSealedInOrderWithMode0600AndReadBack) {
    const Token token{"207646673902501888", "access-secret", "refresh-secret", 1'800'000'000};
    save_discord_token(file_, protection_, token);
    const std::string text = read_text(file_);
    // Keys come out in a fixed order, client_id first, and the access token is written as a sealed
    // blob beginning with protected:v1:.
    EXPECT_THAT(text, testing::StartsWith(R"({"client_id":"207646673902501888","access_token":"protected:v1:)"));
    EXPECT_THAT(text, testing::EndsWith(R"(","expires_at":1800000000})"));
    // Neither "access-secret" nor "refresh-secret" may show in the file, so the refresh token is
    // sealed as well as the access token.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("secret")));
#ifndef _WIN32
    // Windows keeps no mode bits: the file has its folder's access, and the secrets are sealed
    // for the user by the system (above).
    struct stat st{};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // Loading unseals both tokens with the same protection and must give back exactly the Token
    // that was saved.
    EXPECT_EQ(load_discord_token(file_, protection_), token);

    // An empty refresh token stays empty; a file that was readable by others is not after.
#ifndef _WIN32
    ::chmod(file_.c_str(), 0644);
#endif
    // The save over a file widened to 0644 must still end at 0600, so the mode comes from the
    // write itself and not from the file it replaces.
    save_discord_token(file_, protection_, Token{"1", "a", "", 5});
    // An empty refresh token is written as "" rather than as a sealed blob.
    EXPECT_THAT(read_text(file_), testing::HasSubstr(R"("refresh_token":"","expires_at":5})"));
#ifndef _WIN32
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(load_discord_token(file_, protection_), (Token{"1", "a", "", 5}));
}

// The accepted forms are an object in any key order, with unknown keys ignored, or an array of
// exactly four values; unsealed text such as "acc" is read as it stands.
TEST_F(TokenFile, ReadingAcceptsWhatTheFormAllowsAndNothingElse) {
#ifdef _WIN32
    // The system seals for the user, not for a key file: a blob that does not open is a damaged one.
    std::string sealed_elsewhere = *platform::protect_text(protection_, "theirs");
    // The character becomes 'B' if it was 'A' and 'A' otherwise, so it surely changes and the blob
    // no longer opens.
    char& c = sealed_elsewhere[sealed_elsewhere.size() - 10];  // in the blob's signature
    c = c == 'A' ? 'B' : 'A';
#else
    // A second key file: the blob is well formed but does not open with protection_.
    const std::string sealed_elsewhere =
        *platform::protect_text(platform::DataProtection(dir_ / "other.key"), "theirs");
#endif
    struct Case {
        std::string text;
        std::optional<Token> expected;
    };
    const Token plain{"1", "acc", "ref", 99};
    // Rejected below: a missing refresh token, an expires_at that is text, a float or negative, a
    // repeated key, a numeric client_id, a null token, arrays of three or five items, a bare
    // string, empty text, extra bytes before the array, a blob that does not open, and nesting
    // 100000 levels deep.
    const std::vector<Case> cases = {
        {R"({"client_id":"1","access_token":"acc","refresh_token":"ref","expires_at":99})", plain},
        {R"({"expires_at":99,"x":[1],"refresh_token":"ref","access_token":"acc","client_id":"1"})", plain},
        {R"(["1","acc","ref",99])", plain},
        {R"({"client_id":"1","access_token":"acc","refresh_token":"","expires_at":0})", Token{"1", "acc", "", 0}},
        {R"({"client_id":"1","access_token":"acc","expires_at":99})", std::nullopt},
        {R"({"client_id":"1","access_token":"acc","refresh_token":"ref","expires_at":"99"})", std::nullopt},
        {R"({"client_id":"1","access_token":"acc","refresh_token":"ref","expires_at":99.0})", std::nullopt},
        {R"({"client_id":"1","access_token":"acc","refresh_token":"ref","expires_at":-1})", std::nullopt},
        {R"({"client_id":"1","access_token":"acc","refresh_token":"ref","expires_at":99,"client_id":"1"})",
         std::nullopt},
        {R"({"client_id":1,"access_token":"acc","refresh_token":"ref","expires_at":99})", std::nullopt},
        {R"({"client_id":"1","access_token":null,"refresh_token":"ref","expires_at":99})", std::nullopt},
        {R"(["1","acc","ref"])", std::nullopt},
        {R"(["1","acc","ref",99,5])", std::nullopt},
        {R"("1")", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBB\xBF[\"1\",\"acc\",\"ref\",99]", std::nullopt},
        {R"(["1",")" + sealed_elsewhere + R"(","ref",99])", std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace is cut to 120 characters so the deep-nesting case does not flood the failure
        // output.
        SCOPED_TRACE(c.text.substr(0, 120));
        EXPECT_EQ(read_token_text(c.text, protection_), c.expected);
    }
    // A file that does not exist reads as no token, the same as a damaged one.
    EXPECT_EQ(load_discord_token(dir_ / "missing.json", protection_), std::nullopt);
}

#ifndef _WIN32  // the folder from the XDG variables; Windows asks the system for its known folder
// XDG_CONFIG_HOME names the base folder and the app's own folder sits below it; with neither it
// nor HOME set, the path falls back to the file in the working folder.
TEST(TokenPath, FallsBackToTheWorkingFolderWithoutAKnownFolder) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(discord_token_path(), "/somewhere/config/com.halvo.tavrel/discord_token.json");
    env.unset("XDG_CONFIG_HOME").unset("HOME");
    EXPECT_EQ(discord_token_path(), "./discord_token.json");
}
#endif

// Space becomes '+', the characters !()*-._~ stay as they are, and everything else, the apostrophe
// and each byte of the UTF-8 form of ü included, becomes %XX; pairs join with '&' and an empty
// value keeps its '='.
TEST(TokenForm, EncodesAsForms) {
    EXPECT_EQ(form_encode({{"a b", "x'y~z"}, {"!()*-._", "ü&="}, {"empty", ""}}),
              "a+b=x%27y~z&!()*-._=%C3%BC%26%3D&empty=");
}

// Arguments are the client id, the body, a default lifetime, the current time and a flag that
// switches the error texts to Turkish. A text or float expires_in falls back to the default
// lifetime, -1 with a default of 0 leaves now itself, a refresh token that is not a string reads
// as empty, and now + UINT64_MAX saturates instead of wrapping.
TEST(TokenReply, BecomesATokenOrItsErrorText) {
    struct Case {
        std::string body;
        uint64_t default_lifetime;
        bool tr;
        std::string expected;  // "= access|refresh|expires_at" or "! text"
    };
    // An empty access token is an error whose copy of the body shows the refresh token as
    // "[hidden]"; an error object or a body that is not an object is an error that quotes the
    // body.
    const std::vector<Case> cases = {
        {R"({"access_token":"A","refresh_token":"R","expires_in":3600})", 0, false, "= A|R|1700003600"},
        {R"({"access_token":"A","expires_in":"3600"})", 604800, false, "= A||1700604800"},
        {R"({"access_token":"A","expires_in":-1})", 0, false, "= A||1700000000"},
        {R"({"access_token":"A","expires_in":3600.0})", 604800, false, "= A||1700604800"},
        {R"({"access_token":"A","refresh_token":7})", 0, false, "= A||1700000000"},
        {R"({"access_token":"A","expires_in":18446744073709551615})", 0, false, "= A||18446744073709551615"},
        {R"({"access_token":"","refresh_token":"R"})", 0, false,
         R"(! Couldn't get a Discord token: {"access_token":"","refresh_token":"[hidden]"})"},
        {R"({"error":"invalid_grant"})", 0, true, R"(! Discord token alınamadı: {"error":"invalid_grant"})"},
        {R"([1])", 0, false, "! Couldn't get a Discord token: [1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto got = parse_token_response("cid", c.body, c.default_lifetime, kNowSecs, c.tr);
        if (got) {
            EXPECT_EQ(got->client_id, "cid");
            EXPECT_EQ("= " + got->access_token + "|" + got->refresh_token + "|" + std::to_string(got->expires_at),
                      c.expected);
        } else {
            EXPECT_EQ("! " + got.error(), c.expected);
        }
    }
    // Not JSON: the reader's text with the place.
    auto bad = parse_token_response("cid", "{\n  x", 0, kNowSecs, false);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), testing::EndsWith(" at line 2 column 3"));
    EXPECT_THAT(parse_token_response("cid", "", 0, kNowSecs, false).error(), testing::EndsWith(" at line 1 column 0"));
    // Too deep nesting gives the reader's limit text alone, without the "Couldn't get a Discord
    // token" prefix.
    EXPECT_EQ(parse_token_response("cid", std::string(100000, '[') + std::string(100000, ']'), 0, kNowSecs, false).error(),
              "recursion limit exceeded");
}

class TokenRequests : public ::testing::Test {
protected:
    DiscordEndpoints endpoints(const std::string& base) {
        DiscordEndpoints e{base + "/api/oauth2/token", base + "/overlay/token", "https://cdn.test", HttpOptions{}};
        // The total limit of 1500 ms is below the connect limit of 2000 ms, so the stalled request
        // is ended by the total limit.
        e.http.connect_timeout = std::chrono::milliseconds(2000);
        e.http.total_timeout = std::chrono::milliseconds(1500);
        // The big-reply test sends 10002 bytes to exceed this 4096-byte cap.
        e.http.max_body = 4096;
        return e;
    }
    // Returns what follows the first line starting with exactly "Name: ", case included, or ""
    // when no such header was sent.
    static std::string header(const HttpRequest& r, const std::string& name) {
        for (const auto& h : r.header_lines)
            if (h.starts_with(name + ": ")) return h.substr(name.size() + 2);
        return "";
    }
};

// The OAuth body starts with client_id and client_secret and then adds the given fields in their
// order; the StreamKit request posts JSON.
TEST_F(TokenRequests, PostTheFormAndTheJsonBodyToTheirPaths) {
    HttpTestServer server([](const HttpRequest& r) {
        if (r.path == "/overlay/token") return HttpResponse{200, R"({"access_token":"SK"})"};
        return HttpResponse{200, R"({"access_token":"OA","refresh_token":"RF","expires_in":60})"};
    });
    const auto e = endpoints(server.base());
    TokenClient client{e, kNowSecs, false};
    auto oauth = request_discord_token(client, "123", "s3cr3t's", {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}});
    ASSERT_TRUE(oauth) << oauth.error();
    EXPECT_EQ(*oauth, (Token{"123", "OA", "RF", kNowSecs + 60}));
    auto streamkit = request_streamkit_token(client, "207646673902501888", "the \"code\"");
    ASSERT_TRUE(streamkit) << streamkit.error();
    // The StreamKit reply has no expires_in and no refresh token, so it gets 604800 seconds and an
    // empty refresh token.
    EXPECT_EQ(*streamkit, (Token{"207646673902501888", "SK", "", kNowSecs + 604800}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/oauth2/token");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    // The apostrophe in the secret becomes %27 and the space in the refresh token becomes '+'.
    EXPECT_EQ(requests[0].body, "client_id=123&client_secret=s3cr3t%27s&grant_type=refresh_token&refresh_token=r+t");
    EXPECT_EQ(requests[1].path, "/overlay/token");
    EXPECT_EQ(header(requests[1], "Content-Type"), "application/json");
    // The quotes in the code are escaped as JSON, not form-encoded.
    EXPECT_EQ(requests[1].body, R"({"code":"the \"code\""})");
}

// Each failure text starts with its request's own prefix in the chosen language; an error status
// is reported by its number alone, without the body.
TEST_F(TokenRequests, FailuresHaveTheirTexts) {
    HttpTestServer server([](const HttpRequest& r) {
        // Only the OAuth path answers, with a 400; every other request stalls.
        if (r.path.ends_with("/token") && r.path.starts_with("/api")) return HttpResponse{400, R"({"error":"x"})"};
        HttpResponse stall;
        stall.stall = true;
        return stall;
    });
    const auto e = endpoints(server.base());
    EXPECT_EQ(request_discord_token({e, kNowSecs, false}, "1", "s", {}).error(),
              "Discord token request failed: http status: 400");
    EXPECT_EQ(request_discord_token({e, kNowSecs, true}, "1", "s", {}).error(),
              "Discord token isteği başarısız: http status: 400");
    // A server that never answers: the total time limit ends the wait.
    auto stalled = request_streamkit_token({e, kNowSecs, false}, "1", "c");
    ASSERT_FALSE(stalled);
    EXPECT_THAT(stalled.error(), testing::StartsWith("StreamKit token request failed: "));

    // Nobody listens.
    uint16_t closed_port;
    {
        // Created and destroyed at once, leaving a port nobody listens on, so the connection is
        // refused.
        HttpTestServer gone([](const HttpRequest&) { return HttpResponse{}; });
        closed_port = gone.port();
    }
    auto refused = request_streamkit_token({endpoints("http://127.0.0.1:" + std::to_string(closed_port)), kNowSecs, true},
                                           "1", "c");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("StreamKit token isteği başarısız: "));
#ifndef _WIN32  // the system's words, which differ between Windows and Wine
    // "onnect" matches the system text whether it reads "Connect..." or "...connection...".
    EXPECT_THAT(refused.error(), testing::HasSubstr("onnect"));
#endif
}

TEST_F(TokenRequests, PlainHttpIsOnlyForLoopbackAndBigRepliesAreCut) {
    // 10000 spaces before "{}" make 10002 bytes, over the 4096-byte cap though the body is valid
    // JSON.
    HttpTestServer server([](const HttpRequest&) { return HttpResponse{200, std::string(10000, ' ') + "{}"}; });
    // Not loopback: refused before any connection, whatever the network would say.
    auto far = request_discord_token({endpoints("http://discord.invalid"), kNowSecs, false}, "1", "s", {});
    ASSERT_FALSE(far);
    EXPECT_THAT(far.error(), testing::StartsWith("Discord token request failed: "));
    // The refusal names the scheme, so "http" appears in its text.
    EXPECT_THAT(far.error(), testing::HasSubstr("http"));
    // More than the cap: the body cannot be read, which is the client's text alone.
    auto big = request_discord_token({endpoints(server.base()), kNowSecs, false}, "1", "s", {});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "the response body is larger than 4096 bytes");
    EXPECT_TRUE(is_loopback_url("http://localhost:80/x"));
    EXPECT_TRUE(is_loopback_url("http://[::1]:80/x"));
    // A host that only begins with the loopback address is a different name, not loopback.
    EXPECT_FALSE(is_loopback_url("http://127.0.0.1.evil.test/x"));
    // With a user name before the real host, an address in the path does not make the URL
    // loopback.
    EXPECT_FALSE(is_loopback_url("http://user@evil.test/127.0.0.1"));
}

}  // namespace
}  // namespace tavrel::discord
