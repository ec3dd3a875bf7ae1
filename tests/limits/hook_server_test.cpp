#include "limits/hook_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.hpp"

namespace tavrel::limits {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

// Hands out the request in the given pieces, then ends the way it is told.
class ScriptedSource final : public ByteSource {
public:
    ScriptedSource(std::vector<std::string> chunks, Status end) : chunks_(std::move(chunks)), end_(end) {}
    Status read(char* buffer, size_t capacity, size_t& got) override {
        if (next_ == chunks_.size()) return end_;
        std::string& chunk = chunks_[next_];
        got = std::min(capacity, chunk.size());
        std::memcpy(buffer, chunk.data(), got);
        chunk.erase(0, got);
        if (chunk.empty()) ++next_;
        return Status::ok;
    }

private:
    std::vector<std::string> chunks_;
    size_t next_ = 0;
    Status end_;
};

std::string post(std::string_view headers, std::string_view body) {
    return "POST /hook HTTP/1.1\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

TEST(HookRequest, ParserTable) {
    using S = ByteSource::Status;
    const std::string body27 = R"({"session_id":"s1","n":123})";
    const std::string host = "Host: 127.0.0.1:47631\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        S end;
        std::optional<Json> want;
    };
    const Json obj = Json::parse(body27);
    const Case cases[] = {
        {"the 27-byte hook", {post(host + "Content-Type: application/json\r\nContent-Length: 27\r\n", body27)}, S::eof, obj},
        {"header and body split across reads",
         {"POST / HTTP/1.1\r\nContent-Len", "gth: 27\r", "\n\r\n{\"session_id\"", ":\"s1\",\"n\":123}"}, S::failed, obj},
        {"upper-case name", {post("CONTENT-LENGTH: 27\r\n", body27)}, S::eof, obj},
        {"blank before the colon", {post("Content-Length : 27\r\n", body27)}, S::eof, std::nullopt},
        {"plus sign", {post("Content-Length: +5\r\n", "[1,2]")}, S::eof, Json::parse("[1,2]")},
        {"minus sign", {post("Content-Length: -5\r\n", "[1,2]")}, S::eof, std::nullopt},
        {"not a number", {post("Content-Length: abc\r\n", "[1,2]")}, S::eof, std::nullopt},
        {"u64 overflow", {post("Content-Length: 18446744073709551616\r\n", "1")}, S::eof, std::nullopt},
        {"the last length wins", {post("Content-Length: 99\r\ncontent-length: 2\r\n", "42")}, S::eof, Json(42)},
        {"white space around the value", {post("Content-Length:\t \xC2\xA0" "2 \r\n", "42")}, S::eof, Json(42)},
        {"chunked, no length", {post("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n")}, S::eof, std::nullopt},
        {"length 0", {post("Content-Length: 0\r\n", "")}, S::eof, std::nullopt},
        {"over 1 MiB is not read", {post("Content-Length: 1048577\r\n", "{}")}, S::eof, std::nullopt},
        {"header line not UTF-8", {post("X-Name: \xFF\r\nContent-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
        {"end of stream before the blank line", {"POST / HTTP/1.1\r\nContent-Length: 2\r\n"}, S::eof, std::nullopt},
        {"time-out in the body", {post("Content-Length: 100\r\n", std::string(50, ' '))}, S::failed, std::nullopt},
        {"a line of blanks ends the headers", {"GET /x HTTP/1.0\r\nContent-Length: 2\r\n \t\r\n[]"}, S::eof, Json::array()},
        {"bare LF line ends", {"PUT / HTTP/1.1\nContent-Length: 2\n\n42"}, S::eof, Json(42)},
        {"trailing text after the value", {post("Content-Length: 4\r\n", "{} x")}, S::eof, std::nullopt},
        {"trailing JSON white space", {post("Content-Length: 5\r\n", "{} \r\n")}, S::eof, Json::object()},
        {"a NUL byte after the value", {post("Content-Length: 4\r\n", std::string("{}\0x", 4))}, S::eof, std::nullopt},
        {"invalid JSON", {post("Content-Length: 3\r\n", "{x}")}, S::eof, std::nullopt},
        {"too deep", {post("Content-Length: 2000\r\n", std::string(1000, '[') + std::string(1000, ']'))}, S::eof, std::nullopt},
        {"localhost host", {post("Host: LOCALHOST:47631\r\nContent-Length: 2\r\n", "{}")}, S::eof, Json::object()},
        {"a web page's origin", {post(host + "Origin: https://evil.example\r\nContent-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
        {"a rebound host name", {post("Host: evil.example:47631\r\nContent-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
        {"another port", {post("Host: 127.0.0.1:8080\r\nContent-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
        {"a header line past 8 KiB", {post("X-Long: " + std::string(9000, 'a') + "\r\nContent-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
        {"header block past 64 KiB", {post([] { std::string h; for (int i = 0; i < 100; ++i) h += "X-Pad: " + std::string(1000, 'b') + "\r\n"; return h; }() + "Content-Length: 2\r\n", "{}")}, S::eof, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedSource source(c.chunks, c.end);
        EXPECT_EQ(read_hook_request(source, HOOK_PORT), c.want) << c.name;
    }
}

// A server on a free loopback port, served on its own thread, stopped at the end of the test.
struct RunningServer {
    EventLog log;
    std::atomic<bool> seen{false};
    HookServer server;
    std::thread thread;

    explicit RunningServer(HookServerOptions options = {})
        : server((options.port = 0, options), log.emitter(), seen) {
        auto bound = server.bind();
        EXPECT_TRUE(bound) << (bound ? "" : bound.error());
        thread = std::thread([this] { server.serve(); });
    }
    ~RunningServer() {
        server.stop();
        thread.join();
    }
    uint16_t port() const { return server.port(); }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
};

TEST(HookServer, HookReachesTheEmitterBeforeTheFixedReply) {
    RunningServer s;
    // A refused request gets the same reply and leaves the flag down.
    EXPECT_EQ(test::exchange(s.port(), post(s.host() + "Origin: https://evil.example\r\nContent-Length: 2\r\n", "{}")),
              HOOK_REPLY);
    EXPECT_FALSE(s.seen.load());
    EXPECT_EQ(s.log.size(), 0u);

    const std::string body = R"({"session_id":"s1","n":123})";
    std::string reply = test::exchange(s.port(), post(s.host() + "Content-Length: 27\r\n", body));
    EXPECT_EQ(reply, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log.events()[0].first, "claude-hook");
    EXPECT_EQ(s.log.events()[0].second, Json::parse(body));
    EXPECT_TRUE(s.seen.load());

    // Three more, each its own event; a rejected one gets the same reply and no event.
    for (int i = 0; i < 3; ++i) test::exchange(s.port(), post("Content-Length: 1\r\n", std::to_string(i)));
    EXPECT_EQ(test::exchange(s.port(), "GET / HTTP/1.1\r\n\r\n"), HOOK_REPLY);
    EXPECT_EQ(s.log.size(), 4u);
    EXPECT_EQ(s.log.events()[3].second, 2);
}

TEST(HookServer, RealCurlPostIsEmittedAndABrowserOriginIsNot) {
    RunningServer s;
    const std::string url = "http://127.0.0.1:" + std::to_string(s.port()) + "/";
    auto curl = [&](const std::string& extra) {
        std::string cmd = "curl -sS -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' " + extra +
                          " --data '{\"session_id\":\"abc\",\"hook_event_name\":\"Stop\",\"cwd\":\"/w/p\"}' " + url;
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[64];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
            ::pclose(p);
        }
        return out;
    };
    EXPECT_EQ(curl(""), "204");
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log.events()[0].second["hook_event_name"], "Stop");
    EXPECT_EQ(curl("-H 'Origin: https://evil.example'"), "204");
    EXPECT_EQ(s.log.size(), 1u);
}

TEST(HookServer, BodyLimitIsInclusive) {
    RunningServer s;
    std::string big = "\"" + std::string(HOOK_BODY_LIMIT - 2, 'x') + "\"";
    EXPECT_EQ(test::exchange(s.port(), post("Content-Length: 1048576\r\n", big)), HOOK_REPLY);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log.events()[0].second.get_ref<const std::string&>().size(), HOOK_BODY_LIMIT - 2);
    // Announcing one byte more is refused before any body is read.
    EXPECT_EQ(test::exchange(s.port(), post("Content-Length: 1048577\r\n", "")), HOOK_REPLY);
    EXPECT_EQ(s.log.size(), 1u);
}

TEST(HookServer, SlowSendersAreDropped) {
    // The read time-out is long against the drip's pace below, so a drip thread held up on a
    // busy machine does not end its request early by the wrong deadline.
    HookServerOptions options;
    options.read_timeout = 1s;
    options.request_limit = 2500ms;
    options.header_limit = 6s;  // the drip sends no header end: the request limit must cut it
    RunningServer s(options);

    // Announces 100 bytes, sends 50 and waits: the reply follows one read time-out later.
    auto start = std::chrono::steady_clock::now();
    auto fd = test::connect_loopback(s.port());
    test::send_all(fd, post("Content-Length: 100\r\n", std::string(50, ' ')));
    EXPECT_EQ(test::read_to_end(fd), HOOK_REPLY);
    platform::close_socket(fd);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

    // A byte every 20 ms never hits the read time-out, but the request as a whole has a limit.
    start = std::chrono::steady_clock::now();
    fd = test::connect_loopback(s.port());
    std::thread drip([fd] {
        for (int i = 0; i < 500; ++i) {
            if (platform::send_some(fd, "X", 1) != 1) return;
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_EQ(test::read_to_end(fd), HOOK_REPLY);
    auto took = std::chrono::steady_clock::now() - start;
    platform::shutdown_sending(fd);
    drip.join();
    platform::close_socket(fd);
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 8s);  // the drip itself would go on for 10 s
    EXPECT_EQ(s.log.size(), 0u);
}

TEST(HookServer, HeaderBlockHasItsOwnShortDeadline) {
    HookServerOptions options;
    options.header_limit = 300ms;
    options.read_timeout = 30s;
    options.request_limit = 30s;
    RunningServer s(options);

    // Headers that never end are cut at the header limit, although bytes keep coming.
    auto start = std::chrono::steady_clock::now();
    auto drip = test::connect_loopback(s.port());
    test::send_all(drip, "POST / HTTP/1.1\r\nX-Slow: ");
    std::thread sender([drip] {
        for (int i = 0; i < 100; ++i) {
            if (platform::send_some(drip, "a", 1) != 1) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_EQ(test::read_to_end(drip), HOOK_REPLY);
    auto took = std::chrono::steady_clock::now() - start;
    platform::shutdown_sending(drip);
    sender.join();
    platform::close_socket(drip);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);

    // Once the headers are in, the body may take longer than that.
    auto slow_body = test::connect_loopback(s.port());
    test::send_all(slow_body, post("Content-Length: 3\r\n", "[1"));
    EXPECT_FALSE(test::readable_within(slow_body, 500));  // no reply yet
    test::send_all(slow_body, "]");
    EXPECT_EQ(test::read_to_end(slow_body), HOOK_REPLY);
    platform::close_socket(slow_body);
    ASSERT_EQ(s.log.size(), 1u);
    EXPECT_EQ(s.log.events()[0].second, Json::parse("[1]"));
}

TEST(HookServer, SlowSendersDoNotSilenceRealPosts) {
    RunningServer s;
    // Forty senders at a byte per 100 ms, all open while the real hooks post.
    std::vector<platform::Socket> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(test::connect_loopback(s.port()));
        test::send_all(slow.back(), "POST / HTTP/1.1\r\n");
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {
        while (!done.load()) {
            for (auto fd : slow) platform::send_some(fd, "X", 1);
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        const std::string body = R"({"hook_event_name":"Stop","n":)" + std::to_string(i) + "}";
        EXPECT_EQ(test::exchange(s.port(), post("Content-Length: " + std::to_string(body.size()) + "\r\n", body)), HOOK_REPLY);
    }
    done.store(true);
    drip.join();
    for (auto fd : slow) platform::close_socket(fd);
    ASSERT_EQ(s.log.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.log.events()[i].second["n"], i);
}

TEST(HookServer, AFullServerMakesRoomForANewPost) {
    HookServerOptions options;
    options.header_limit = 30s;
    options.read_timeout = 30s;
    options.request_limit = 30s;
    options.max_connections = 2;
    RunningServer s(options);

    // Two idle connections hold both places; a post that comes next takes the place of the
    // older one, which gets the reply and is closed. Connections are accepted in order.
    auto idle1 = test::connect_loopback(s.port());
    auto idle2 = test::connect_loopback(s.port());
    EXPECT_EQ(test::exchange(s.port(), post("Content-Length: 2\r\n", "{}")), HOOK_REPLY);
    EXPECT_EQ(s.log.size(), 1u);
    EXPECT_EQ(test::read_to_end(idle1), HOOK_REPLY);
    EXPECT_FALSE(test::readable_within(idle2, 0));  // still open, still waited for
    platform::close_socket(idle1);
    platform::close_socket(idle2);

    // Places that are reading bodies are not taken: the newcomer waits until one is free.
    auto body1 = test::connect_loopback(s.port());
    auto body2 = test::connect_loopback(s.port());
    test::send_all(body1, post("Content-Length: 3\r\n", "[1"));
    test::send_all(body2, post("Content-Length: 3\r\n", "[2"));
    auto late = test::connect_loopback(s.port());
    test::send_all(late, post("Content-Length: 3\r\n", "[3]"));
    EXPECT_FALSE(test::readable_within(late, 200));
    test::send_all(body1, "]");
    EXPECT_EQ(test::read_to_end(late), HOOK_REPLY);
    test::send_all(body2, "]");
    EXPECT_EQ(test::read_to_end(body2), HOOK_REPLY);
    for (auto fd : {body1, body2, late}) platform::close_socket(fd);
    const auto events = s.log.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].second, Json::parse("[1]"));
    EXPECT_EQ(events[2].second, Json::parse("[3]"));
    EXPECT_EQ(events[3].second, Json::parse("[2]"));
}

TEST(HookServer, FailedAcceptRestsBeforeTryingAgain) {
    // Descriptors run out: accept fails while the connection stays queued. Each failure in a
    // row doubles the rest; a spinning loop would call again at once.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> calls;
    HookServerOptions options;
    options.accept = [&](int listen_fd) {
        std::lock_guard lock(mutex);
        calls.push_back(std::chrono::steady_clock::now());
        if (calls.size() <= 4) {
            test::fail_with_too_many_files();
            return -1;
        }
        return platform::accept_connection(listen_fd);
    };
    RunningServer s(options);
    EXPECT_EQ(test::exchange(s.port(), post("Content-Length: 2\r\n", "42")), HOOK_REPLY);
    EXPECT_EQ(s.log.size(), 1u);
    std::lock_guard lock(mutex);
    ASSERT_GE(calls.size(), 5u);
    auto pause = HOOK_ACCEPT_PAUSE;
    for (size_t i = 1; i < 5; ++i, pause *= 2) EXPECT_GE(calls[i] - calls[i - 1], pause) << "after failure " << i;
}

TEST(HookServer, BusyPortLogsOnceAndReturns) {
    // Hold a port with a live listener.
    HookServerOptions holder_options;
    holder_options.port = 0;
    EventLog unused;
    std::atomic<bool> seen{false};
    HookServer holder(holder_options, unused.emitter(), seen);
    ASSERT_TRUE(holder.bind());

    HookServerOptions options;
    options.port = holder.port();
    test::StderrCapture capture;
    hook_server_loop(options, unused.emitter(), seen);  // returns instead of serving
    EXPECT_EQ(capture.text(),
              "[tavrel] port " + std::to_string(holder.port()) + " busy, Claude Code status disabled\n");
}

TEST(HookServer, PortFromTheEnvironment) {
    struct Case {
        const char* value;
        uint16_t want;
    } cases[] = {
        {nullptr, HOOK_PORT}, {"", HOOK_PORT},      {"0", 0},           {"8080", 8080},      {"65535", 65535},
        {"65536", HOOK_PORT}, {"-1", HOOK_PORT},    {" 80", HOOK_PORT}, {"80x", HOOK_PORT}, {"99999999999999999999", HOOK_PORT},
    };
    for (const auto& c : cases) EXPECT_EQ(hook_port_from(c.value), c.want) << (c.value ? c.value : "(unset)");
}

TEST(HookServer, RestartRebindsWhileServedConnectionsLinger) {
    uint16_t port;
    {
        RunningServer first;
        port = first.port();
        // We close first, so this connection lingers in TIME_WAIT on the listener's port.
        ASSERT_EQ(test::exchange(port, post("Content-Length: 2\r\n", "{}")), HOOK_REPLY);
    }
    EventLog log;
    std::atomic<bool> seen{false};
    HookServerOptions options;
    options.port = port;
    HookServer second(options, log.emitter(), seen);
    auto bound = second.bind();
    EXPECT_TRUE(bound) << (bound ? "" : bound.error());
}

}  // namespace
}  // namespace tavrel::limits
