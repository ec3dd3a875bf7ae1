#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "limits/hook_server.hpp"

namespace tavrel::limits {
namespace {

// One request on a fresh loopback connection; what came back until the server closed.
std::string exchange(uint16_t port, const std::string& request) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
        char buffer[512];
        for (int n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    }
    ::closesocket(s);
    return reply;
}

struct Served {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::atomic<bool> seen{false};
};

// The endpoint on Winsock: a hook posted to it reaches the emitter and gets the fixed reply, a
// browser's request does not, a second listener on its port is refused, and stopping wakes the
// serving thread out of its wait.
TEST(WinHookEndpoint, ServesHooksOnTheLoopbackAndStopsWhenAsked) {
    Served served;
    HookServerOptions options;
    options.port = 0;
    HookServer server(
        options,
        [&](std::string_view event, const Json& value) {
            std::lock_guard lock(served.mutex);
            served.events.emplace_back(std::string(event), value);
        },
        served.seen);
    auto bound = server.bind();
    ASSERT_TRUE(bound) << bound.error();
    ASSERT_NE(server.port(), 0);
    std::thread thread([&] { server.serve(); });

    HookServerOptions same = options;
    same.port = server.port();
    HookServer second(same, [](std::string_view, const Json&) {});
    auto refused = second.bind();
    EXPECT_FALSE(refused);
    if (!refused) {
        EXPECT_NE(refused.error().find("(os error "), std::string::npos);
    }

    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    EXPECT_EQ(exchange(server.port(), "POST / HTTP/1.1\r\n" + host + "Origin: https://page.example\r\nContent-Length: 2\r\n\r\n{}"),
              HOOK_REPLY);
    EXPECT_FALSE(served.seen.load());
    const std::string body = R"({"session_id":"s1","n":123})";
    EXPECT_EQ(exchange(server.port(), "POST /hook HTTP/1.1\r\n" + host + "Content-Length: 27\r\n\r\n" + body), HOOK_REPLY);
    EXPECT_TRUE(served.seen.load());

    server.stop();
    thread.join();
    std::lock_guard lock(served.mutex);
    ASSERT_EQ(served.events.size(), 1u);
    EXPECT_EQ(served.events[0].first, "claude-hook");
    EXPECT_EQ(served.events[0].second, Json::parse(body));
}

}  // namespace
}  // namespace tavrel::limits
