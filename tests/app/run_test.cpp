/*
 * Tests for run(), the program's start-up, driven through a StartupEnv whose hooks log each
 * outside effect into Start::steps instead of performing it. The headless backend's records are
 * copied out through a sink because the backend dies with run(). The default setup hook queues a
 * page request and then an exit with code 7, so each successful run returns 7 after the loop has
 * served that request. The tests check step order, the post-update wait, the single-instance guard
 * being held only in App mode, and the 101 exit on failures before the loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/hit_region.hpp"
#include "app/run.hpp"
#include "config/app_context.hpp"
#include "program/app_dirs.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_stack.hpp"

namespace tavrel::lib {
namespace {

using shell::headless::HeadlessBackend;
using shell::headless::Record;
using testing::ElementsAre;

// A start-up whose every outside effect is recorded in `steps`.
struct Start {
    std::vector<std::string> steps;
    // Set by make_backend. run() owns the backend, so after it returns only `records` may be read.
    HeadlessBackend* backend = nullptr;  // gone once run() returns
    std::vector<Record> records;         // what it recorded, kept
    shell::AssetTable assets;
    test::TempDir root;
    test::ScopedEnv env_vars;
    // Captured when Start is built on the test thread, which is also the thread that calls run();
    // build_context compares against it.
    const std::thread::id caller = std::this_thread::get_id();  // the thread that calls run()

    // Points both folders into this case's own temporary folder, so a case neither reads nor
    // leaves state for another.
    Start() { env_vars.set("XDG_RUNTIME_DIR", root.path().string()).set("XDG_CONFIG_HOME", (root / "config").string()); }

    StartupEnv env(std::vector<std::string> args, LaunchMode mode = LaunchMode::Setup) {
        StartupEnv e;
        e.args = std::move(args);
        // Records the requested delay instead of waiting; 1.5 s appears as "sleep 1500000000" in
        // nanoseconds.
        e.sleep = [this](std::chrono::nanoseconds d) { steps.push_back("sleep " + std::to_string(d.count())); };
        e.launch_mode = [mode] { return mode; };
        e.make_backend = [this] {
            steps.push_back("backend");
            auto b = std::make_unique<HeadlessBackend>();
            backend = b.get();
            backend->set_sink([this](const Record& r) { records.push_back(r); });
            return b;
        };
        e.build_context = [this] {
            // Measured on whichever thread runs build_context, then compared with
            // CONFIGURATION_STACK.
            const std::size_t stack = test::current_thread_stack_size();
            // The main thread may have 8 MiB too: only another thread with that stack counts.
            if (std::this_thread::get_id() == caller)
                steps.push_back("context on the calling thread");
            else
                steps.push_back(stack == CONFIGURATION_STACK ? "context on its own 8 MiB thread"
                                                             : "context on a stack of " + std::to_string(stack));
            return config::build_app_context(assets);
        };
        e.setup = [this](const shell::App& app) -> Status {
            steps.push_back("setup");
            // A HitRegion must already be managed and equal to a zero Rect when setup runs;
            // otherwise the step reads "no hit region".
            auto region = app.try_state<HitRegion>();
            steps.push_back(region && region->get() == Rect{} ? "hit region zero" : "no hit region");
            // A request, then the end, in that order through the loop.
            backend->page_send("main", R"({"id":1,"cmd":"get_settings","args":{}})");
            backend->post([app] { (void)app.request_exit(7); });
            return {};
        };
        return e;
    }
};

TEST(Run, StartsInOrderAndEndsWithTheLoopsCode) {
    struct Case {
        std::vector<std::string> args;
        LaunchMode mode;
        bool waits;
    };
    // `waits` marks cases expected to sleep 1.5 s before anything else: an exact `--after-update`
    // in App or Uninstall mode. The fourth case, in Setup mode with only look-alike spellings,
    // expects no sleep.
    for (const auto& c : {Case{{"tavrel"}, LaunchMode::App, false},
                          Case{{"tavrel", "--after-update"}, LaunchMode::App, true},
                          Case{{"tavrel", "--uninstall", "--after-update"}, LaunchMode::Uninstall, true},
                          Case{{"tavrel", "--after-update=1", "--AFTER-UPDATE"}, LaunchMode::Setup, false}}) {
        Start start;
        EXPECT_EQ(run(start.env(c.args, c.mode)), 7);
        std::vector<std::string> expected = {"backend", "context on its own 8 MiB thread", "setup", "hit region zero"};
        if (c.waits) expected.insert(expected.begin(), "sleep 1500000000");
        // The last argument names the failing case in the output.
        EXPECT_EQ(start.steps, expected) << c.args.back();

        // The command table is installed: this setup registered no settings store.
        bool replied = false;
        // A reply with this error shows get_settings was dispatched through the installed command
        // table; it fails only because no settings state was managed.
        for (const auto& r : start.records)
            if (r.kind == Record::Kind::page)
                replied |= r.text.starts_with(
                    R"({"kind":"reply","id":1,"ok":false,"error":"state not managed for field `state` on command `get_settings`)");
        EXPECT_TRUE(replied);
    }
}

// Whether a start now would find the single-instance guard held: it hands over to the holder
// (or cannot reach it); a free guard is taken, and let go at once.
bool guard_held() {
    // With no runtime folder the guard cannot exist, so it counts as free.
    auto dir = shell::runtime_dir(common::APP_IDENTIFIER);
    if (!dir) return false;
    // A zero wait makes the probe return at once. No result, or a result without a guard, means
    // another start holds it.
    auto acquired = shell::InstanceGuard::acquire(*dir, common::APP_IDENTIFIER, {{"tavrel"}, ""},
                                                  std::chrono::milliseconds(0));
    return !acquired || !acquired->guard;
}

TEST(Run, TheGuardIsHeldInAppModeOnly) {
    for (LaunchMode mode : {LaunchMode::App, LaunchMode::Setup, LaunchMode::Uninstall}) {
        Start start;
        StartupEnv env = start.env({"tavrel"}, mode);
        std::optional<bool> held;
        auto setup = env.setup;
        // Wraps the original setup so the probe runs while run() is live, then delegates so the
        // case still ends with 7.
        env.setup = [&, setup](const shell::App& app) {
            held = guard_held();
            return setup(app);
        };
        EXPECT_EQ(run(std::move(env)), 7);
        EXPECT_EQ(held, mode == LaunchMode::App) << static_cast<int>(mode);
        // Released by the time the loop has ended.
        EXPECT_FALSE(guard_held());
    }
}

TEST(Run, FailuresBeforeTheLoopEndWith101AndOneLine) {
    {
        Start start;
        StartupEnv env = start.env({"tavrel"});
        // A throwing build_context makes run() print one line and return 101; only "backend" is
        // logged, so the backend is made before the context.
        env.build_context = []() -> shell::Context { throw std::runtime_error("bad record"); };
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(std::move(env)), 101);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavrel] generated configuration failed during creation\n");
        EXPECT_THAT(start.steps, ElementsAre("backend"));
    }
    {
        Start start;
        StartupEnv env = start.env({"tavrel"});
        // A setup error is printed after "setup failure: ", and no ready record means the loop
        // never began serving.
        env.setup = [](const shell::App&) -> Status { return error("click-through refused"); };
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(std::move(env)), 101);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavrel] setup failure: click-through refused\n");
        for (const auto& r : start.records) EXPECT_NE(r.kind, Record::Kind::ready);
    }
}

}  // namespace
}  // namespace tavrel::lib
