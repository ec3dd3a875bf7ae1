#pragma once
// The Discord worker's world for tests: a fake Discord client on a Unix socket in a private
// runtime folder (on Windows a named pipe of the test's own), a loopback token endpoint, a settings tree, a manual clock, a recording
// event sink and the managed state with its command channel.

#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "discord/session.hpp"
#include "discord/worker.hpp"
#include "limits/http_test_server.hpp"
#include "support/fake_discord_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::discord::test {

using limits::test::HttpRequest;
using limits::test::HttpResponse;
using limits::test::HttpTestServer;

inline constexpr int64_t kNowMs = 1'700'000'000'000;
inline constexpr uint64_t kNow = 1'700'000'000;

// Manual time for the worker; a session's poll loop that sleeps on it also yields the processor
// for a moment, so a test thread waiting on the fake client is not starved by the spin.
class PollClock final : public Clock {
public:
    int64_t now_unix_ms() override { return manual.now_unix_ms(); }
    std::chrono::steady_clock::duration monotonic() override { return manual.monotonic(); }
    void sleep_for(std::chrono::nanoseconds d) override {
        manual.advance(d);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ManualClock manual{kNowMs};
};

class DiscordRig {
public:
    DiscordRig() {
        vars.set("XDG_RUNTIME_DIR", (dir / "run").string());
        settings = {{"modules", {{"discord", true}}}, {"discord", {{"mode", "streamkit"}}}};
        auto [tx, rx] = make_channel<DiscordCommand>();
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
        control = std::make_shared<DiscordControl>(*sender);
    }

    // --- the world
    void set(const std::string& pointer, SortedJson value) {
        std::lock_guard lock(mutex);
        settings[SortedJson::json_pointer(pointer)] = std::move(value);
    }
    void reply_http(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex);
        http_replies[path] = {status, std::move(body)};
    }
    void save_token(const Token& token) { save_discord_token(token_path(), protection(), token); }
    std::optional<Token> saved_token() const { return load_discord_token(token_path(), protection()); }
    std::filesystem::path token_path() const { return dir / "config" / "discord_token.json"; }
    platform::DataProtection protection() const { return platform::DataProtection(dir / "user.key"); }

    DiscordEnv env() {
        DiscordEnv e;
        e.setting = [this](std::string_view pointer) -> std::optional<SortedJson> {
            std::lock_guard lock(mutex);
            const SortedJson::json_pointer p{std::string(pointer)};
            if (!settings.contains(p)) return std::nullopt;
            return settings[p];
        };
        e.emit = [this](std::string_view event, const Json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(event), payload);
        };
        e.control = control;
        e.clock = &clock;
        e.open_pipe = tavrel::test::fake_discord_opener();
        e.protection = protection();
        e.token_path = token_path();
        e.endpoints = DiscordEndpoints{http.base() + "/api/oauth2/token", http.base() + "/overlay/token",
                                       "https://cdn.test", HttpOptions{}};
        e.endpoints.http.total_timeout = std::chrono::milliseconds(5000);
        e.language_tr = &tr;
        return e;
    }

    // A session over a fresh connection to the fake client.
    std::unique_ptr<RpcSession> session(bool streamkit = true, std::string id = "", std::string secret = "") {
        if (!env_) env_ = std::make_unique<DiscordEnv>(env());
        auto pipe = open_rpc_pipe(env_->open_pipe);
        if (!pipe) return nullptr;
        if (streamkit) id = std::string(STREAMKIT_CLIENT_ID);
        return std::make_unique<RpcSession>(*env_, std::move(*pipe), *receiver, id, secret, streamkit);
    }

    // --- what happened
    std::vector<std::pair<std::string, Json>> sent() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::string> sent_named(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& [event, payload] : sent())
            if (event == name) out.push_back(payload.dump());
        return out;
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& [event, payload] : sent())
            if (event == "discord") out.push_back(payload["status"].get<std::string>());
        return out;
    }

    tavrel::test::TempDir dir;
    tavrel::test::ScopedEnv vars;
    PollClock clock;
    std::atomic<bool> tr{false};
    std::optional<Sender<DiscordCommand>> sender;
    std::optional<Receiver<DiscordCommand>> receiver;
    std::shared_ptr<DiscordControl> control;

    std::mutex mutex;
    SortedJson settings;
    std::vector<std::pair<std::string, Json>> events;
    std::map<std::string, HttpResponse> http_replies = {
        {"/overlay/token", {200, R"({"access_token":"sk-new"})"}},
        {"/api/oauth2/token", {200, R"({"access_token":"oa-new","refresh_token":"rf-new","expires_in":604800})"}}};
    // Last, so what their threads use exists before they start.
    tavrel::test::FakeDiscordServer server{tavrel::test::fake_discord_endpoint(dir / "run", 0)};
    HttpTestServer http{[this](const HttpRequest& r) { return answer(r); }};

private:
    HttpResponse answer(const HttpRequest& r) {
        std::lock_guard lock(mutex);
        auto it = http_replies.find(r.path);
        return it == http_replies.end() ? HttpResponse{404, "{}"} : it->second;
    }
    std::unique_ptr<DiscordEnv> env_;
};

}  // namespace tavrel::discord::test
