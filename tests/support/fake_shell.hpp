#pragma once
// The shell for tests: an App over the headless backend, with the program's real configuration
// record (no page files). By default the windows are made and the setup hook has run on the
// test thread, which is then the main thread: drive the shell step by step there (window
// operations run at once, pump() serves what was posted). Or run its loop on a thread of its
// own (start), which then is the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "config/app_context.hpp"
#include "shell/builder.hpp"
#include "shell/headless/headless_backend.hpp"

namespace tavrel::test {

class FakeShell {
public:
    using Configure = std::function<void(shell::Builder&)>;

    enum class Start { prepared, unprepared };

    explicit FakeShell(const Configure& configure = {}, Start start = Start::prepared) {
        auto backend = std::make_unique<shell::headless::HeadlessBackend>();
        backend_ = backend.get();
        shell::Builder builder(std::move(backend));
        if (configure) configure(builder);
        auto built = builder.build(config::build_app_context(assets_));
        if (!built || !built->has_value()) std::abort();
        app_.emplace(**built);
        if (start == Start::prepared) prepare_status_ = app_->prepare();
    }
    ~FakeShell() { stop(); }
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    const shell::App& app() const { return *app_; }
    shell::headless::HeadlessBackend& backend() const { return *backend_; }
    shell::Window main() const {
        auto window = app_->get_window("main");
        if (!window) std::abort();  // unprepared, or destroyed
        return *window;
    }
    const Status& prepare_status() const { return prepare_status_; }

    // Runs the loop on its own thread until the loop ends; waits until it serves.
    void start(shell::RunHook on_run_event = {}) {
        loop_ = std::thread([this, hook = std::move(on_run_event)] { result_.emplace(app_->run(hook)); });
        backend_->wait_for([](const auto& records) {
            for (const auto& r : records)
                if (r.kind == shell::headless::Record::Kind::ready) return true;
            return false;
        });
    }
    // Ends a running loop (with an exit request the run hook may refuse) and waits for it.
    void stop() {
        if (!loop_.joinable()) return;
        backend_->end(0);
        loop_.join();
    }
    // The loop's result once it ended.
    const std::optional<Result<int>>& result() const { return result_; }
    // Waits until the loop ends by itself.
    void join() {
        if (loop_.joinable()) loop_.join();
    }

    // Sends a page request; answers its id.
    std::uint64_t request(const std::string& cmd, const Json& args = Json::object(), bool local = true) {
        std::uint64_t id = next_id_++;
        backend_->page_send("main", Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), local);
        return id;
    }

    // Every message delivered to the page so far, parsed.
    std::vector<Json> page_messages() const {
        std::vector<Json> out;
        for (const auto& r : backend_->records())
            if (r.kind == shell::headless::Record::Kind::page) out.push_back(Json::parse(r.text));
        return out;
    }

    // Waits for the reply to request `id` (pumping first when no loop runs).
    std::optional<Json> reply(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!loop_.joinable()) backend_->pump();
        std::optional<Json> found;
        backend_->wait_for(
            [&](const auto& records) {
                for (const auto& r : records) {
                    if (r.kind != shell::headless::Record::Kind::page) continue;
                    Json m = Json::parse(r.text);
                    if (m["kind"] == "reply" && m["id"] == id) {
                        found = m;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

private:
    shell::AssetTable assets_;
    shell::headless::HeadlessBackend* backend_ = nullptr;
    std::optional<shell::App> app_;
    std::thread loop_;
    std::optional<Result<int>> result_;
    Status prepare_status_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tavrel::test
