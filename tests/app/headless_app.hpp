#pragma once
// The program's hooks on the in-process headless shell: an App whose loop runs on a thread of
// its own (that thread is the main thread), so the test thread acts as a worker would.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/builder.hpp"
#include "shell/headless/headless_backend.hpp"

namespace tavrel::test {

inline shell::WindowConfig hidden_window(std::string label) {
    shell::WindowConfig w;
    w.label = std::move(label);
    w.url = "index.html";
    w.width = 640;
    w.height = 480;
    w.visible = false;
    w.focus = false;
    return w;
}

// The configuration record with the given windows (created hidden, 640 x 480).
inline shell::Context context_with(std::vector<std::string> labels = {"main"}) {
    shell::Context context;
    context.identity = {"Tavrel", "0.1.2", "com.halvo.tavrel.test", "tavrel"};
    for (auto& label : labels) context.windows.push_back(hidden_window(std::move(label)));
    return context;
}

struct HeadlessOptions {
    std::vector<std::string> labels{"main"};
    std::vector<std::string> args{"tavrel"};
    shell::SetupHook setup;
    shell::WindowEventHook on_window_event;
};

class HeadlessApp {
public:
    explicit HeadlessApp(HeadlessOptions options = {}) {
        auto backend = std::make_unique<shell::headless::HeadlessBackend>();
        backend_ = backend.get();
        shell::Builder builder(std::move(backend));
        builder.args(options.args);
        if (options.setup) builder.setup(options.setup);
        if (options.on_window_event) builder.on_window_event(options.on_window_event);
        auto built = builder.build(context_with(options.labels));
        if (!built || !built->has_value()) std::abort();
        app_.emplace(**built);
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    ~HeadlessApp() {
        if (!loop_.joinable()) return;
        backend_->end(0);
        loop_.join();
    }

    shell::headless::HeadlessBackend& backend() const { return *backend_; }
    const shell::App& app() const { return *app_; }
    // The window `main`; it exists once the loop has started.
    shell::Window main() const {
        auto window = app_->get_window("main");
        if (!window) std::abort();
        return *window;
    }

    // Runs the loop on its own thread; returns once it serves.
    void start(shell::RunHook on_run_event = {}) {
        loop_ = std::thread([this, on_run_event] {
            auto code = app_->run(on_run_event);
            code_ = code ? *code : -1;
        });
        ASSERT_TRUE(backend_->wait_for([](const auto& records) {
            for (const auto& r : records)
                if (r.kind == shell::headless::Record::Kind::ready) return true;
            return false;
        })) << "the loop did not start";
    }

    // Waits until the loop has served everything posted before this call: the app's queue, then
    // once more the backend's own, which holds what a test asked of the backend directly (a
    // close, a destroy) and may be taken only after the app's queue was drained.
    void sync() {
        auto done = std::make_shared<std::promise<void>>();
        auto served = done->get_future();
        auto* backend = &*backend_;
        if (!app_->run_on_main([done, backend] { backend->post([done] { done->set_value(); }); })) return;
        served.wait();
    }

    // Waits for the loop to end; its exit code.
    int join() {
        if (loop_.joinable()) loop_.join();
        return code_;
    }

    // The window operations carried out, as "name" or "name value" ("show",
    // "set_ignore_cursor_events true"), failed ones marked " (failed)".
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& r : backend_->records()) {
            if (r.kind != shell::headless::Record::Kind::op) continue;
            out.push_back(op_text(r));
        }
        return out;
    }

    static std::string op_text(const shell::headless::Record& r) {
        std::string text = r.name;
        if (!r.detail.is_null()) text += " " + r.detail.dump();
        if (!r.ok) text += " (failed)";
        return text;
    }

private:
    shell::headless::HeadlessBackend* backend_ = nullptr;
    std::optional<shell::App> app_;
    std::thread loop_;
    int code_ = -1;
};

}  // namespace tavrel::test
