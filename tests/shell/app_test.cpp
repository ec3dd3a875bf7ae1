/*
 * Exercises the shell's App through FakeShell, which builds an app over a recording backend and
 * lets a test send page requests, wait for replies, read the messages sent to the page and either
 * pump the main loop or start it on its own thread. Builder callbacks given to FakeShell register
 * handlers, state and hooks before the app exists. Tests then check what those handlers,
 * listeners, tasks and queues produce, and on which thread window operations run. Gate lets a test
 * hold worker tasks until it chooses to release them, so timing claims can be checked without
 * sleeps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "shell/app.hpp"
#include "shell/request.hpp"
#include "support/fake_shell.hpp"

namespace tavrel::shell {
namespace {

using headless::Record;
using test::FakeShell;
using namespace std::chrono_literals;

// Managed-state payload whose value shows which of two registrations was kept.
struct Counter {
    int value = 0;
};

// A gate that tasks wait on until the test opens it.
class Gate {
public:
    // The flag is set under the lock before notifying, so a waiter that checks the predicate
    // afterwards cannot miss it; notify_all releases every waiting task at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns true once the gate is open, or false if the timeout passes first; the predicate form
    // also absorbs spurious wakeups, and the 10s default keeps a stuck test from hanging forever.
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Only ever changes from false to true: a Gate is never closed again.
    bool open_ = false;
};

TEST(ManagedState, FirstRegistrationWinsAndLookupsFollowTheType) {
    // The builder registers Counter{1} before the app exists, so the later manage of Counter{2}
    // returns false and every lookup still sees 1.
    FakeShell shell([](Builder& b) { b.manage(std::make_shared<Counter>(Counter{1})); });
    const App& app = shell.app();
    EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(app.try_state<Counter>()->value, 1);
    EXPECT_EQ(app.state<Counter>().value, 1);

    // try_state gives null for an unmanaged type, while command_state returns an error that names
    // both the field and the command.
    EXPECT_EQ(app.try_state<std::string>(), nullptr);
    auto missing = app.command_state<std::string>("state", "get_limits");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error(), testing::StartsWith("state not managed for field `state` on command `get_limits`"));
    // manage_new returns true because no std::string state existed yet; afterwards command_state
    // finds it whatever command name is passed.
    EXPECT_TRUE(app.manage_new<std::string>("late"));
    EXPECT_EQ(*app.command_state<std::string>("state", "x").value(), "late");
}

// state<T>() has no error value to return, so a missing type ends the process, and the death test
// matches its message.
TEST(ManagedStateDeathTest, MissingStateStopsTheProcess) {
    FakeShell shell;
    EXPECT_DEATH(shell.app().state<Counter>(), "state not managed");
}

TEST(Events, NamesAreChecked) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The valid names use letters, digits, '-', '/', ':' and '_'; the empty name, a space, a dot
    // and non-ASCII text are refused, and emit must agree with valid_event_name for each case.
    for (auto [name, valid] : {Case{"pill-hover", true}, Case{"a/b:c_D-9", true}, Case{"", false},
                               Case{"with space", false}, Case{"dot.name", false}, Case{"ü", false}}) {
        EXPECT_EQ(valid_event_name(name), valid) << name;
        FakeShell shell;
        EXPECT_EQ(shell.app().emit(name, nullptr).ok(), valid) << name;
    }
}

TEST(Events, NativeListenersHearEveryEmitInOrderUntilTheyLeave) {
    FakeShell shell;
    std::vector<std::string> heard;
    // listen returns a handle that unlisten takes later; the listen_any handle is dropped, so that
    // listener stays for the whole test.
    auto one = shell.app().listen("media", [&](std::string_view e, const Json& p) { heard.push_back(std::string(e) + p.dump()); });
    shell.app().listen_any([&](std::string_view e, const Json&) { heard.push_back("any:" + std::string(e)); });
    ASSERT_TRUE(shell.app().emit("media", 1).ok());
    ASSERT_TRUE(shell.app().emit("steam", nullptr).ok());
    shell.app().unlisten(one);
    ASSERT_TRUE(shell.app().emit("media", 2).ok());
    // For each emit the named listener runs before the catch-all one, and after unlisten only the
    // catch-all hears the second media emit; p.dump() turns the payload 1 into "1".
    EXPECT_THAT(heard, testing::ElementsAre("media1", "any:media", "any:steam", "any:media"));
}

TEST(Events, PageEmitReachesEveryListenerThePagesOwnIncludedAndNothingElse) {
    FakeShell shell;
    std::vector<Json> native;
    shell.app().listen("test-limit-alert", [&](std::string_view, const Json& p) { native.push_back(p); });
    // The reply value of the first listen is the id that event messages for that listener carry.
    auto listen = shell.request("shell:listen", {{"event", "test-limit-alert"}});
    auto other = shell.request("shell:listen", {{"event", "other"}});
    Json listener = (*shell.reply(listen))["value"];
    shell.reply(other);
    // A page emit without a payload answers null and delivers a null payload to the native
    // listener and the matching page listener, but nothing to the listener on "other".
    auto emit = shell.request("shell:emit", {{"event", "test-limit-alert"}});
    EXPECT_EQ((*shell.reply(emit))["value"], nullptr);

    std::vector<Json> events;
    for (const auto& m : shell.page_messages())
        if (m["kind"] == "event") events.push_back(m);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"kind", "event"}, {"event", "test-limit-alert"}, {"id", listener}, {"payload", nullptr}}));
    EXPECT_THAT(native, testing::ElementsAre(nullptr));

    // After unlisten the page hears nothing more of it.
    auto unlisten = shell.request("shell:unlisten", {{"event", "test-limit-alert"}, {"id", listener}});
    shell.reply(unlisten);
    ASSERT_TRUE(shell.app().emit("test-limit-alert", 5).ok());
    // pump runs pending main-loop work, so any event message for the page would already be queued
    // when the count below is taken.
    shell.backend().pump();
    int count = 0;
    for (const auto& m : shell.page_messages()) count += m["kind"] == "event";
    // page_messages still holds the event from before unlisten, so a count of one means the later
    // emit sent the page nothing.
    EXPECT_EQ(count, 1);
}

TEST(InvokeChannel, BuiltinsUnknownCommandsAndTheGrant) {
    FakeShell shell([](Builder& b) {
        // Returning false tells the channel this handler did not take the command, which is then
        // reported as not found; names match exactly, so "Echo" is unknown.
        b.invoke_handler([](Request r) {
            if (r.name != "echo") return false;
            r.reply.resolve(*r.json_args());
            return true;
        });
    });
    struct Case {
        std::string cmd;
        Json args;
        bool local;
        Json expected;  // the reply without kind and id
    };
    // local marks a request as coming from the page's own content. shell: builtins answer, while
    // autostart:, updater: and unknown shell: commands are refused as not allowed rather than not
    // found.
    const std::vector<Case> cases = {
        {"shell:app_version", {}, true, {{"ok", true}, {"value", "0.1.2"}}},
        {"nope", {}, true, {{"ok", false}, {"error", "Command nope not found"}}},
        {"", {}, true, {{"ok", false}, {"error", "Command  not found"}}},
        {"Echo", {}, true, {{"ok", false}, {"error", "Command Echo not found"}}},
        {"echo", {{"a", 1}}, true, {{"ok", true}, {"value", {{"a", 1}}}}},
        {"autostart:enable", {}, true, {{"ok", false}, {"error", "autostart:enable not allowed"}}},
        {"updater:check", {}, true, {{"ok", false}, {"error", "updater:check not allowed"}}},
        {"shell:nope", {}, true, {{"ok", false}, {"error", "shell:nope not allowed"}}},
        // Content that is not the page's own reaches nothing, not even the program's commands.
        {"shell:app_version", {}, false, {{"ok", false}, {"error", "shell:app_version not allowed"}}},
        {"echo", {}, false, {{"ok", false}, {"error", "echo not allowed"}}},
    };
    for (const auto& c : cases) {
        auto id = shell.request(c.cmd, c.args, c.local);
        auto reply = shell.reply(id);
        ASSERT_TRUE(reply) << c.cmd;
        // Each case lists only ok plus value or error; kind and this request's id are merged in
        // here, so a reply under another id fails the compare.
        Json expected = {{"kind", "reply"}, {"id", id}};
        for (const auto& [key, value] : c.expected.items()) expected[key] = value;
        EXPECT_EQ(*reply, expected) << c.cmd;
    }
}

TEST(InvokeChannel, MalformedRequestsAreRefusedWithTheirIdAsSent) {
    FakeShell shell([](Builder& b) {
        b.invoke_handler([](Request r) {
            r.reply.resolve(nullptr);
            return true;
        });
    });
    // nested(3) gives "[[[]]]": that many arrays, each inside the one before.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        std::string text;
        std::optional<Json> reply;  // nothing: no reply can be matched to it
    };
    // The reply's members after kind and id.
    auto reply = [](Json id, const Json& rest) {
        Json m = {{"id", std::move(id)}};
        for (const auto& [key, value] : rest.items()) m[key] = value;
        return m;
    };
    // A text, negative, zero, fractional, oversized or null id is refused, and the reply echoes
    // the id exactly as it was parsed, so the oversized integer comes back as a floating number.
    const Json bad_id = {{"ok", false}, {"error", "request id must be a positive integer"}};
    const Json too_deep = {{"ok", false}, {"error", "request nests deeper than 512 levels"}};
    // The message object is itself one level, so args of 511 nested arrays make 512 levels and
    // pass, while 512 arrays make 513 and are refused. With no id at all nothing can carry a
    // refusal back, so the page receives no message.
    const Case cases[] = {
        {R"({"id":"7","cmd":"echo"})", reply("7", bad_id)},
        {R"({"id":-3,"cmd":"echo"})", reply(-3, bad_id)},
        {R"({"id":0,"cmd":"echo"})", reply(0, bad_id)},
        {R"({"id":1.5,"cmd":"echo"})", reply(1.5, bad_id)},
        {R"({"id":18446744073709551616,"cmd":"echo"})", reply(18446744073709551616.0, bad_id)},
        {R"({"id":null,"cmd":"echo"})", reply(nullptr, bad_id)},
        {R"({"cmd":"echo"})", std::nullopt},
        {R"({"id":8})", Json{{"id", 8}, {"ok", false}, {"error", "request without a command"}}},
        // 512 levels with the message itself pass; one more is refused before anything copies it.
        {R"({"id":9,"cmd":"echo","args":)" + nested(511) + "}", Json{{"id", 9}, {"ok", true}, {"value", nullptr}}},
        {R"({"id":10,"cmd":"echo","args":)" + nested(512) + "}", reply(10, too_deep)},
        {R"({"id":11,"cmd":"shell:emit","args":{"event":"x","payload":)" + nested(100'000) + "}}",
         reply(11, too_deep)},
    };
    // Records are cleared per case so page_messages holds only this case's answer; page_send takes
    // raw text, so malformed messages reach the channel exactly as written.
    for (const auto& c : cases) {
        // Only the first 60 characters label a failure, since the deep cases run to about 200,000
        // characters.
        const std::string shown = c.text.substr(0, 60);
        shell.backend().clear_records();
        shell.backend().page_send("main", c.text, true);
        shell.backend().pump();
        auto messages = shell.page_messages();
        if (!c.reply) {
            EXPECT_TRUE(messages.empty()) << shown;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << shown;
        Json expected = {{"kind", "reply"}};
        for (const auto& [key, value] : c.reply->items()) expected[key] = value;
        EXPECT_EQ(messages[0], expected) << shown;
    }
}

TEST(Reply, SentCompactOnceAndADroppedReplyRejects) {
    std::vector<Result<std::string>> sent;
    {
        // Reply takes the command name and a sender that receives either the compact JSON text of
        // the answer or an error.
        Reply reply("get_settings", [&](Result<std::string> a) { sent.push_back(std::move(a)); });
        reply.resolve(Json{{"a", {1, 2}}, {"b", "x"}});
    }
    {
        // Copies share one answer: once both copies are gone with neither resolve nor reject
        // called, the sender gets one rejection naming the command.
        Reply forgotten("set_settings", [&](Result<std::string> a) { sent.push_back(std::move(a)); });
        Reply copy = forgotten;
    }
    {
        Reply bad_text("get_settings", [&](Result<std::string> a) { sent.push_back(std::move(a)); });
        // A lone 0xff byte is not valid UTF-8, so turning the answer into text fails and the
        // sender receives an error instead.
        bad_text.resolve(std::string("\xff"));
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].value(), R"({"a":[1,2],"b":"x"})");
    EXPECT_EQ(sent[1].error(), "command set_settings ended without an answer");
    EXPECT_THAT(sent[2].error(), testing::HasSubstr("invalid UTF-8"));
}

// A copy shares the original's answer, so answering through both counts as answering twice, which
// ends the process.
TEST(ReplyDeathTest, AnsweringTwiceStopsTheProcess) {
    EXPECT_DEATH(
        {
            Reply reply("quit_app", [](Result<std::string>) {});
            Reply copy = reply;
            reply.resolve(nullptr);
            copy.reject("again");
        },
        "answered twice");
}

TEST(InvokeChannel, AHandlerThatKeepsNoReplyRejectsInsteadOfHanging) {
    // The handler claims every command but drops its Request, so the Reply inside it is rejected
    // when destroyed instead of leaving the page waiting.
    FakeShell shell([](Builder& b) { b.invoke_handler([](Request) { return true; }); });
    auto reply = shell.reply(shell.request("forgetful"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], "command forgetful ended without an answer");
}

TEST(TaskRuntime, ATaskCommandDoesNotBlockTheMainLoop) {
    Gate gate;
    FakeShell shell([&](Builder& b) {
        b.invoke_handler([&](Request r) {
            if (r.name == "slow") {
                // The task captures r by value so its Reply outlives the handler's return;
                // returning true leaves the answer to the task.
                r.app.spawn_task([&gate, r] {
                    gate.wait();
                    r.reply.resolve("slow done");
                });
                return true;
            }
            r.reply.resolve("quick");
            return true;
        });
    });
    // start runs the main loop on its own thread, so requests are served while the test thread
    // waits.
    shell.start();
    auto slow = shell.request("slow");
    auto quick = shell.request("quick");
    ASSERT_TRUE(shell.reply(quick));
    // A 0ms wait shows the slow reply is still pending after quick has been answered, so the
    // parked task did not hold up the loop.
    EXPECT_FALSE(shell.reply(slow, 0ms));
    gate.open();
    auto done = shell.reply(slow);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["value"], "slow done");
}

TEST(TaskRuntime, BlockedTasksNeverStarveTheOnesAfterThem) {
    FakeShell shell;
    auto gate = std::make_shared<Gate>();  // the blocked tasks may still hold it after the test
    auto last_ran = std::make_shared<std::promise<void>>();
    auto ran = last_ran->get_future();
    // Sixteen tasks block on the gate, and the seventeenth must still run within 10s, so blocked
    // tasks cannot use up every thread that could run it.
    for (int i = 0; i < 16; ++i) shell.app().spawn_task([gate] { gate->wait(); });
    shell.app().spawn_task([last_ran] { last_ran->set_value(); });
    EXPECT_EQ(ran.wait_for(10s), std::future_status::ready);
    // Opening the gate at the end lets the blocked tasks finish, possibly after the test returns.
    gate->open();
}

TEST(SerialQueue, RunsJobsOneAtATimeInPushOrder) {
    FakeShell shell;
    auto queue = shell.app().serial_queue("settings");
    std::mutex mutex;
    std::vector<int> order;
    int running = 0, most = 0;
    std::promise<void> done;
    for (int i = 0; i < 50; ++i) {
        // A second handle of the same name is the same queue.
        shell.app().serial_queue("settings").push([&, i] {
            {
                std::lock_guard lock(mutex);
                // running counts jobs currently inside the body and most keeps its peak, which
                // stays 1 only if no two jobs overlap.
                most = std::max(most, ++running);
            }
            // yield widens the window in which a second job would start if the queue ran jobs at
            // the same time.
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                --running;
                order.push_back(i);
            }
            // Job 49 is pushed last; the order check below confirms it also ran last.
            if (i == 49) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most, 1);
}

TEST(WindowOps, FromAWorkerTheyRunOnTheMainLoopOnTheMainThreadAtOnce) {
    FakeShell shell;
    // Without a running loop the building thread is the main thread: the op runs at once.
    ASSERT_TRUE(shell.main().set_ignore_cursor_events(true).ok());
    // records().back() is the operation just made, and its thread is the test's own.
    EXPECT_EQ(shell.backend().records().back().thread, std::this_thread::get_id());

    std::promise<std::thread::id> loop_thread;
    // The Ready run event fires on the loop thread, which the test records as the main thread.
    shell.start([&](const App&, RunEvent& e) {
        if (std::holds_alternative<Ready>(e)) loop_thread.set_value(std::this_thread::get_id());
    });
    const auto main_id = loop_thread.get_future().get();
    std::thread worker([&] {
        // From the worker, each window operation runs on the loop and returns its result; the
        // window starts hidden, so is_visible is false.
        auto visible = shell.main().is_visible();
        ASSERT_TRUE(visible.ok());
        EXPECT_FALSE(*visible);
        EXPECT_TRUE(shell.main().show().ok());
        // A job on the main thread runs its window operations directly: no deadlock.
        std::promise<Status> inner;
        // run_on_main queues the job on the loop; set_focus inside it is already on the main
        // thread and runs there without being queued again.
        ASSERT_TRUE(shell.app().run_on_main([&] { inner.set_value(shell.main().set_focus()); }).ok());
        EXPECT_TRUE(inner.get_future().get().ok());
    });
    worker.join();
    auto records = shell.backend().records();
    std::vector<std::string> ops;
    for (const auto& r : records) {
        // create and set_ignore_cursor_events ran before start on the building thread, so only the
        // later operations are checked against the loop thread.
        if (r.kind != Record::Kind::op || r.name == "create" || r.name == "set_ignore_cursor_events") continue;
        ops.push_back(r.name);
        EXPECT_EQ(r.thread, main_id) << r.name;
    }
    EXPECT_THAT(ops, testing::ElementsAre("show", "set_focus"));
    EXPECT_TRUE(shell.backend().window("main")->visible);
}

TEST(WindowOps, FailuresAreValuesAndAGoneLoopAnswersToo) {
    FakeShell shell;
    // fail makes the backend answer scale_factor with that error, which reaches the caller as a
    // Result error.
    shell.backend().fail("scale_factor", "no screen");
    EXPECT_EQ(shell.main().scale_factor().error(), "no screen");
    shell.backend().set_cursor({30, 40});
    EXPECT_EQ(shell.main().cursor_position().value(), (CursorPosition{30, 40}));
    // get_window for a label that was never created gives an empty result.
    EXPECT_FALSE(shell.app().get_window("other"));

    shell.start();
    shell.stop();
    Result<bool> after = Result<bool>(error("unset"));
    // After stop a worker's window operation has no loop to run on, and gets an error instead of
    // waiting.
    std::thread([&] { after = shell.main().is_visible(); }).join();
    EXPECT_EQ(after.error(), "the event loop is gone");
    // request_exit also fails once the loop is gone.
    EXPECT_FALSE(shell.app().request_exit(0).ok());
}

TEST(RunLoop, ExitRequestsAndCloseRequestsGoThroughTheHooks) {
    std::vector<std::string> seen;
    FakeShell shell([&](Builder& b) {
        b.on_window_event([&](const Window& w, WindowEvent& e) {
            if (auto* close = std::get_if<CloseRequested>(&e)) {
                seen.push_back("close " + w.label());
                // prevent_close keeps the window, so request_close alone ends nothing.
                close->prevent_close();
            } else {
                seen.push_back("destroyed " + w.label());
            }
        });
    });
    std::promise<void> codeless_refused;
    shell.start([&](const App&, RunEvent& e) {
        if (auto* exit = std::get_if<ExitRequested>(&e)) {
            // code() is empty for an exit the shell asks for itself, and holds the number passed
            // to request_exit.
            seen.push_back(exit->code() ? "exit " + std::to_string(*exit->code()) : "exit none");
            if (!exit->code()) {
                // Refusing the codeless exit keeps the loop running; the promise tells the test it
                // may now send its own exit.
                exit->prevent_exit();
                codeless_refused.set_value();
            }
        }
        if (auto* exited = std::get_if<Exited>(&e)) seen.push_back("exited " + std::to_string(exited->code));
    });
    shell.backend().request_close("main");
    // The window system destroys the last window anyway: the shell asks to exit, without a code.
    shell.backend().destroy("main");
    codeless_refused.get_future().wait();
    ASSERT_TRUE(shell.app().request_exit(3).ok());
    // join waits for the loop thread to finish, after which result holds the run's outcome, here
    // code 3 from request_exit.
    shell.join();
    ASSERT_TRUE(shell.result() && shell.result()->ok());
    EXPECT_EQ(shell.result()->value(), 3);
    // Expected order: the close request, the destroy event, the refused codeless exit, the exit
    // with code 3, then Exited with that code.
    EXPECT_THAT(seen, testing::ElementsAre("close main", "destroyed main", "exit none", "exit 3", "exited 3"));
}

TEST(RunLoop, SetupRunsOnceBeforeAnyRequestAndItsFailureStopsTheRun) {
    std::vector<std::string> order;
    // self lets the setup hook reach the shell being built; with Start::unprepared setup runs from
    // start, after self has been set.
    test::FakeShell* self = nullptr;
    FakeShell shell([&](Builder& b) {
        b.invoke_handler([&](Request r) {
            order.push_back("request " + r.name);
            r.reply.resolve(nullptr);
            return true;
        });
        b.setup([&](const App& app) -> Status {
            order.push_back("setup");
            // A request that arrives meanwhile waits for the hook.
            self->request("early");
            EXPECT_TRUE(app.get_window("main"));
            return {};
        });
    }, FakeShell::Start::unprepared);
    self = &shell;
    shell.start();
    // The early request got id 1, and waiting for its reply shows it was answered only after setup
    // returned.
    shell.reply(1);
    EXPECT_THAT(order, testing::ElementsAre("setup", "request early"));

    FakeShell failing([](Builder& b) { b.setup([](const App&) -> Status { return error("no click-through"); }); },
                      FakeShell::Start::unprepared);
    // run returns the setup error prefixed with "setup failure: ", and the absence of any ready
    // record shows the loop never became ready.
    auto result = failing.app().run({});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "setup failure: no click-through");
    for (const auto& r : failing.backend().records()) EXPECT_NE(r.kind, Record::Kind::ready);
}

}  // namespace
}  // namespace tavrel::shell
