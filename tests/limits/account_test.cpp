#include "limits/account.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "http_test_server.hpp"

namespace tavrel::limits {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::HttpTestServer;

using test::NOW;
const char* const ORGS = R"([{"uuid":"org-api","capabilities":["api"]},{"uuid":"org-chat","capabilities":["chat","claude_pro"]}])";
const char* const USAGE =
    R"({"five_hour":{"utilization":37.5,"resets_at":"2025-03-10T19:00:00.000Z"},"seven_day":{"utilization":12,"resets_at":1742000000}})";

struct Service {
    std::mutex mutex;
    std::string orgs = ORGS;
    HttpResponse usage{200, USAGE};
    HttpResponse list_override{0};
    HttpTestServer server{[this](const HttpRequest& r) {
        std::lock_guard lock(mutex);
        if (r.path == "/api/organizations") return list_override.status ? list_override : HttpResponse{200, orgs};
        if (r.path.starts_with("/api/organizations/") && r.path.ends_with("/usage")) return usage;
        return HttpResponse{404, "{}"};
    }};
    std::atomic<bool> turkish{false};
    ManualClock clock{NOW};
    ClaudeAccount account{server.base(), turkish, clock, fast()};

    static HttpOptions fast() {
        HttpOptions o;
        o.connect_timeout = 2s;
        o.total_timeout = 2s;
        return o;
    }
    size_t requests() const { return server.requests().size(); }
};

TEST(ClaudeAccount, FetchesTheChatOrganisationsUsageWithTheRightHeaders) {
    Service s;
    s.account.step("sk-ant-123");
    ASSERT_EQ(s.account.error(), std::nullopt);
    ASSERT_TRUE(s.account.usage());
    EXPECT_EQ(*s.account.usage(), (AccountUsage{0.375, 1741633200000, UsageWindow{0.12, 1742000000000}, NOW}));

    auto reqs = s.server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/organizations");
    EXPECT_EQ(reqs[1].path, "/api/organizations/org-chat/usage");
    EXPECT_EQ(reqs[1].method, "GET");
    std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(s.server.port()), "Cookie: sessionKey=sk-ant-123",
                                      "User-Agent: " + std::string(CLAUDE_USER_AGENT), "Accept: application/json",
                                      "Referer: " + s.server.base() + "/settings/usage"};
    std::vector<std::string> got = reqs[1].header_lines;
#ifdef _WIN32
    // WinHTTP puts the headers in an order of its own; which ones go out is what counts.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
#endif
    EXPECT_EQ(got, expected);

    // The organisation stays cached: one request per fetch.
    s.account.step("sk-ant-123");
    EXPECT_EQ(s.requests(), 3u);

    // A failure drops the organisation but keeps the last usage; the next fetch asks for the list again.
    {
        std::lock_guard lock(s.mutex);
        s.usage = {500, "oops"};
    }
    test::StderrCapture capture;
    s.account.step("sk-ant-123");
    EXPECT_EQ(capture.text(), "[tavrel] 127.0.0.1 usage: 127.0.0.1 returned an error (HTTP 500)\n");
    EXPECT_EQ(s.account.error(), "127.0.0.1 returned an error (HTTP 500)");
    EXPECT_EQ(s.account.usage()->five_hour_used, 0.375);
    {
        std::lock_guard lock(s.mutex);
        s.usage = {200, "[1,2]"};  // not an object: zero usage and no windows, no error
    }
    s.account.step("sk-ant-123");
    EXPECT_EQ(s.requests(), 6u);
    EXPECT_EQ(s.account.error(), std::nullopt);
    EXPECT_EQ(*s.account.usage(), (AccountUsage{0, 0, std::nullopt, NOW}));

    // A new key drops usage and error at once; an empty key makes no request.
    s.account.step("");
    EXPECT_EQ(s.account.usage(), std::nullopt);
    EXPECT_EQ(s.requests(), 6u);
}

TEST(ClaudeAccount, OrganisationChoiceAndPathEncoding) {
    Service s;
    s.orgs = R"([{"uuid":"a/b c","capabilities":["api"]},{"uuid":"x"}])";
    s.account.step("k");
    ASSERT_EQ(s.requests(), 2u);
    EXPECT_EQ(s.server.requests()[1].path, "/api/organizations/a%2Fb%20c/usage");
}

TEST(ClaudeAccount, EveryErrorTextInBothLanguages) {
    struct Case {
        HttpResponse list;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {{403, R"({"error":"challenge"})"}, "H blocked the request (Cloudflare), retrying", "H isteği engelledi (Cloudflare), tekrar denenecek"},
        {{403, "<html>cloudflare</html>"}, "H blocked the request (Cloudflare), retrying", "H isteği engelledi (Cloudflare), tekrar denenecek"},
        {{403, "{}"}, "The session key is invalid or expired", "Oturum anahtarı geçersiz ya da süresi dolmuş"},
        {{401, "Cloudflare"}, "The session key is invalid or expired", "Oturum anahtarı geçersiz ya da süresi dolmuş"},
        {{429, ""}, "H says too many requests, waiting a bit", "H çok sık istek dedi, biraz bekleniyor"},
        {{500, "{}"}, "H returned an error (HTTP 500)", "H hata döndü (HTTP 500)"},
        {{204, ""}, "H returned an error (HTTP 204)", "H hata döndü (HTTP 204)"},
        {{302, "", {"Location: http://127.0.0.1:1/elsewhere"}}, "H returned an error (HTTP 302)", "H hata döndü (HTTP 302)"},
        {{200, "{} x"}, "H sent an unexpected response", "H beklenmeyen bir yanıt verdi"},
        {{200, std::string("{}\0x", 4)}, "H sent an unexpected response", "H beklenmeyen bir yanıt verdi"},
        {{200, "\"\xFF\""}, "the response body is not valid UTF-8", "the response body is not valid UTF-8"},
        {{200, "{}"}, "Couldn't read the organization list", "Organizasyon listesi okunamadı"},
        {{200, "[]"}, "No organization on this account", "Hesapta organizasyon bulunamadı"},
        {{200, R"([{"uuid":5,"capabilities":["chat"]}])"}, "No organization on this account", "Hesapta organizasyon bulunamadı"},
    };
    auto with_host = [](std::string text) {
        if (text.starts_with("H ")) text.replace(0, 1, "127.0.0.1");
        return text;
    };
    for (const auto& c : cases) {
        for (bool tr : {false, true}) {
            Service s;
            s.turkish = tr;
            s.list_override = c.list;
            test::StderrCapture quiet;
            s.account.step("key");
            EXPECT_EQ(s.account.error(), with_host(tr ? c.tr : c.en)) << c.list.status << " " << c.list.body;
            EXPECT_EQ(s.requests(), 1u);
        }
    }
}

TEST(ClaudeAccount, RedirectsAreNotFollowed) {
    HttpTestServer elsewhere([](const HttpRequest&) { return HttpResponse{200, ORGS}; });
    Service s;
    s.list_override = {302, "", {"Location: " + elsewhere.base() + "/api/organizations"}};
    test::StderrCapture quiet;
    s.account.step("secret-key");
    EXPECT_EQ(s.account.error(), "127.0.0.1 returned an error (HTTP 302)");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(ClaudeAccount, StalledServiceTimesOutAsUnreachable) {
    Service s;
    s.list_override = {200, "", {}, /*stall=*/true};
    HttpOptions quick;
    quick.total_timeout = 300ms;
    ClaudeAccount account(s.server.base(), s.turkish, s.clock, quick);
    test::StderrCapture quiet;
    account.step("key");
    ASSERT_TRUE(account.error());
    EXPECT_TRUE(account.error()->starts_with("Couldn't reach 127.0.0.1: ")) << *account.error();
#ifndef _WIN32  // the system's words, which differ between Windows and Wine
    EXPECT_NE(account.error()->find("timed out"), std::string::npos) << *account.error();
#endif
}

TEST(ClaudeAccount, UnsendableKeyNeverReachesTheServiceNorTheLog) {
    Service s;
    test::StderrCapture capture;
    s.account.step("sk-line1\r\nX-Injected: 1");
    s.turkish = true;
    std::string en = *s.account.error();
    s.account.step("sk-line1\r\nX-Injected: 1");
    EXPECT_EQ(s.requests(), 0u);
    EXPECT_EQ(en, "Couldn't reach 127.0.0.1: the session key contains a character that cannot be sent");
    EXPECT_EQ(*s.account.error(), "127.0.0.1'ye ulaşılamadı: the session key contains a character that cannot be sent");
    EXPECT_EQ(capture.text().find("sk-line1"), std::string::npos);
}

TEST(ClaudeAccount, StoredErrorKeepsItsLanguageUntilTheNextFailure) {
    Service s;
    s.list_override = {429, ""};
    test::StderrCapture quiet;
    s.account.step("k");
    s.turkish = true;
    EXPECT_EQ(s.account.error(), "127.0.0.1 says too many requests, waiting a bit");
    s.account.step("k");
    EXPECT_EQ(s.account.error(), "127.0.0.1 çok sık istek dedi, biraz bekleniyor");
}

TEST(ClaudeAccount, PlainHttpOnlyForLoopback) {
    std::atomic<bool> tr{false};
    ManualClock clock(NOW);
    int calls = 0;
    ClaudeAccount account("http://claude.example", tr, clock, {}, [&](const std::string&, const std::vector<std::string>&) {
        ++calls;
        return HttpOutcome{};
    });
    test::StderrCapture quiet;
    account.step("k");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(account.error(), "Couldn't reach claude.example: the service address must use HTTPS");
    EXPECT_EQ(ClaudeAccount(std::string(CLAUDE_BASE_URL), tr, clock).host(), "claude.ai");
}

TEST(AccountWindow, ResetTimesAndShapes) {
    struct Case {
        const char* json;
        std::optional<UsageWindow> want;
    };
    const Case cases[] = {
        {R"({"utilization":37.5,"resets_at":"2025-03-10T19:00:00.000Z"})", UsageWindow{0.375, 1741633200000}},
        {R"({"utilization":10,"resets_at":1900000000})", UsageWindow{0.1, 1900000000000}},
        {R"({"utilization":10,"resets_at":1900000000000})", UsageWindow{0.1, 1900000000000}},
        {R"({"utilization":10,"resets_at":"2030-01-01T00:00:00Z"})", UsageWindow{0.1, 1893456000000}},
        {R"({"utilization":80,"resets_at":"2025-03-10T16:00:00Z"})", UsageWindow{0, 1741622400000}},  // passed
        {R"({"utilization":10,"resets_at":1900000000.5})", std::nullopt},
        {R"({"utilization":10,"resets_at":-9000000000000000000})", std::nullopt},  // × 1000 would overflow
        {R"({"utilization":"10","resets_at":1900000000})", std::nullopt},
        {R"({"resets_at":1900000000})", std::nullopt},
        {R"({"utilization":10,"resets_at":"2030-01-01T00:00:00"})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_account_window(SortedJson::parse(c.json), NOW), c.want) << c.json;
}

}  // namespace
}  // namespace tavrel::limits
