/*
 * Tests the settings commands against a command rig whose start-at-sign-in facility is a fake that
 * records each call. set_settings should write the settings file, update the in-memory store and
 * the LANGUAGE_TR flag, then bring the sign-in entry in line with general.autostart, and only then
 * emit the settings-changed event. A failed write must leave all of that untouched. The fake and
 * the event listener write into one call list, so the order of sign-in calls and the event can be
 * checked together. Overlapping requests must run one at a time, in arrival order.
 */
#include "launch/settings_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include "program/flags.hpp"
#include "support/command_rig.hpp"

namespace tavrel::lib {
namespace {

using test::CommandRig;

// A start-at-sign-in facility that answers as told and records what it was asked.
class FakeAutostart final : public shell::Autostart {
public:
    // When empty, is_enabled fails. A successful enable or disable overwrites it, so later
    // questions see the switched state.
    std::optional<bool> answer = false;  // nothing: the question fails
    bool switch_fails = false;
    // Called inside each question, which lets a test inspect the state at that moment or hold the
    // caller there.
    std::function<void()> on_question;

    Result<bool> is_enabled() override {
        note("is on?");
        if (on_question) on_question();
        if (!answer) return error("question failed");
        return *answer;
    }
    Status enable() override { return change("enable", true); }
    Status disable() override { return change("disable", false); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Public and locked so the settings-changed listener can add "event" to the same list,
    // possibly from another thread.
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }

private:
    Status change(const char* what, bool on) {
        note(what);
        // A failed switch leaves answer as it was.
        if (switch_fails) return error("Access is denied. (os error 5)");
        answer = on;
        return {};
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct SettingsRig {
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    // autostart is declared before rig, so it already exists when rig is built, and the hook hands
    // this fake to the builder.
    CommandRig rig{LaunchMode::App, [this](shell::Builder& b) { b.autostart(autostart); }};
    std::vector<Json> events;
    std::mutex events_mutex;

    SettingsRig() {
        // Records each settings-changed payload and notes "event" in the fake's call list, which
        // puts the event in order with the sign-in calls.
        rig.app().listen(std::string(SETTINGS_CHANGED_EVENT), [this](std::string_view, const Json& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back(payload);
            autostart->note("event");
        });
    }
    std::vector<Json> seen() {
        std::lock_guard lock(events_mutex);
        return events;
    }
    // Reads the whole settings file exactly as it was written on disk.
    std::string file() const {
        std::ifstream in(rig.settings_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(SetSettings, WritesStoresThenSyncsSignInThenTells) {
    SettingsRig s;
    // The flag is global, so each test sets its own starting value.
    common::LANGUAGE_TR = false;
    const Json value = Json::parse(R"({"general":{"language":"tr","autostart":true},"b":1})");
    s.autostart->on_question = [&] {
        // By the time the sign-in entry is looked at, the file, the memory copy and the flag
        // hold the new tree, and nobody has been told yet.
        EXPECT_EQ(s.file(), "{\n  \"b\": 1,\n  \"general\": {\n    \"autostart\": true,\n    \"language\": \"tr\"\n  }\n}");
        EXPECT_EQ(s.rig.store->get("/general/language"), SortedJson("tr"));
        EXPECT_TRUE(common::LANGUAGE_TR);
        EXPECT_TRUE(s.seen().empty());
    };
    auto answer = s.rig.call("set_settings", Json{{"value", value}});
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), "null");
    // The fake answered false and general.autostart is true, so one enable follows the question,
    // and the event comes last.
    EXPECT_THAT(s.autostart->calls(), testing::ElementsAre("is on?", "enable", "event"));
    ASSERT_EQ(s.seen().size(), 1u);
    EXPECT_EQ(s.seen()[0].dump(), value.dump()) << "the tree as received, member order kept";
    // get_settings gives the stored tree with its keys sorted, unlike the event payload.
    EXPECT_EQ(s.rig.call("get_settings")->value(), SortedJson(value).dump());

    // The same letters in upper case clear the flag.
    s.autostart->on_question = nullptr;
    // Only the exact lower-case "tr" sets the flag.
    ASSERT_TRUE(s.rig.call("set_settings", Json{{"value", {{"general", {{"language", "TR"}}}}}})->ok());
    EXPECT_FALSE(common::LANGUAGE_TR);
}

TEST(SetSettings, AFailedWriteRejectsAndChangesNothing) {
    const Json tr = {{"general", {{"language", "tr"}}}};
    // Deeper than the settings file may be read back: 512 arrays inside the outer object.
    Json deep = tr;
    Json* inner = &deep["deep"];
    // Each pass replaces the element that inner points at with a one-null array, then moves inner
    // into it. The result is 512 nested arrays under "deep".
    for (int i = 0; i < 512; ++i) inner = &(*inner = Json::array({nullptr}))[0];
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> break_it;
        Json value = {{"general", {{"language", "tr"}}}};
        // GoogleTest's own regular expressions (Windows) have no brackets.
        const char* error = ".+ \\(os error .+\\)";
    };
    const auto nothing = [](const auto&) {};
    const Case cases[] = {
        {"nested too deep", nothing, deep, "settings nest deeper than 512 levels"},
        {"folder is a file",
         [](const auto& file) {
             // The settings folder becomes a regular file, so the settings file cannot be written
             // under it.
             std::filesystem::remove_all(file.parent_path());
             test::write_text(file.parent_path(), "not a folder");
         }},
        {"target is a folder",
         [](const auto& file) {
             std::filesystem::remove(file);
             // A folder now sits where the settings file goes.
             std::filesystem::create_directories(file / "inside");
         }},
    };
    for (const auto& c : cases) {
        SettingsRig s;
        // With sign-in start on, a write that got through would lead to a disable call. An empty
        // call list therefore shows that nothing reached the facility.
        s.autostart->answer = true;
        common::LANGUAGE_TR = false;
        c.break_it(s.rig.settings_file());
        auto answer = s.rig.call("set_settings", Json{{"value", c.value}});
        ASSERT_TRUE(answer && !answer->ok()) << c.what;
        EXPECT_THAT(answer->error(), testing::MatchesRegex(c.error)) << c.what;
        // After each failure, get_settings still gives the rig's starting settings.
        EXPECT_EQ(s.rig.call("get_settings")->value(), R"({"general":{"language":"en"}})") << c.what;
        EXPECT_FALSE(common::LANGUAGE_TR) << c.what;
        EXPECT_TRUE(s.autostart->calls().empty()) << c.what << ": sign-in entry untouched, no event";
    }
}

TEST(SetSettings, AnArrayIsWrittenStoredAndToldAsItIs) {
    SettingsRig s;
    s.autostart->answer = true;
    common::LANGUAGE_TR = true;
    // An array has no general.autostart, so sign-in start counts as unwanted and is switched off.
    // The flag is cleared as well.
    ASSERT_TRUE(s.rig.call("set_settings", Json{{"value", Json::array({1, "tr"})}})->ok());
    EXPECT_EQ(s.file(), "[\n  1,\n  \"tr\"\n]");
    EXPECT_EQ(s.rig.call("get_settings")->value(), R"([1,"tr"])");
    EXPECT_FALSE(common::LANGUAGE_TR);
    EXPECT_THAT(s.autostart->calls(), testing::ElementsAre("is on?", "disable", "event"));
    EXPECT_EQ(s.seen(), std::vector<Json>{Json::array({1, "tr"})});
}

TEST(SetSettings, OnlyTheLiteralTrueWantsSignInStart) {
    struct Case {
        Json general;
        std::vector<std::string> calls;  // with sign-in start on
    };
    // With sign-in start already on, only the boolean true leaves it alone. A string, a number or
    // a missing key each lead to disable.
    const Case cases[] = {
        {Json{{"autostart", true}}, {"is on?", "event"}},
        {Json{{"autostart", "true"}}, {"is on?", "disable", "event"}},
        {Json{{"autostart", 1}}, {"is on?", "disable", "event"}},
        {Json::object(), {"is on?", "disable", "event"}},
    };
    for (const auto& c : cases) {
        SettingsRig s;
        s.autostart->answer = true;
        ASSERT_TRUE(s.rig.call("set_settings", Json{{"value", {{"general", c.general}}}})->ok());
        EXPECT_EQ(s.autostart->calls(), c.calls) << c.general.dump();
    }
}

TEST(SyncAutostart, SwitchesOnlyWhatDiffersAndLogsFailedSwitches) {
    struct Case {
        bool wanted;
        std::optional<bool> answer;
        bool switch_fails;
        std::vector<std::string> calls;
        std::string line;
    };
    const std::string line = "[tavrel] autostart: Access is denied. (os error 5)\n";
    // A switch happens only when the wanted state differs from the answer. A failed question
    // counts as off, so wanting on enables and wanting off does nothing. Among these cases, only a
    // failed switch writes a line to standard error.
    const Case cases[] = {
        {true, true, false, {"is on?"}, ""},
        {true, false, false, {"is on?", "enable"}, ""},
        {true, false, true, {"is on?", "enable"}, line},
        {true, std::nullopt, false, {"is on?", "enable"}, ""},
        {true, std::nullopt, true, {"is on?", "enable"}, line},
        {false, true, false, {"is on?", "disable"}, ""},
        {false, true, true, {"is on?", "disable"}, line},
        {false, false, false, {"is on?"}, ""},
        {false, std::nullopt, false, {"is on?"}, ""},  // a failed question is not logged
    };
    for (const auto& c : cases) {
        FakeAutostart facility;
        facility.answer = c.answer;
        facility.switch_fails = c.switch_fails;
        // Captures standard error so it can be compared against the expected line, which is empty
        // when nothing is logged.
        testing::internal::CaptureStderr();
        sync_autostart(facility, c.wanted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(facility.calls(), c.calls);
    }
}

TEST(SetSettings, OverlappingRequestsAreCarriedOutOneByOneInArrivalOrder) {
    SettingsRig s;
    s.autostart->answer = false;
    // The first request stops at its sign-in question until every other one has arrived.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> inside{0}, most{0};
    // Counts the requests inside the question at the same time and keeps the highest count. Each
    // request waits there until release is set.
    s.autostart->on_question = [&] {
        most = std::max(most.load(), ++inside);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        --inside;
    };

    constexpr int kRequests = 20;
    std::vector<std::future<Result<std::string>>> answers;
    for (int i = 0; i < kRequests; ++i) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        answers.push_back(answer->get_future());
        shell::Reply reply("set_settings", [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
        // dispatch hands the request over without waiting for its reply, so all twenty are sent
        // while the first is held.
        ASSERT_TRUE(s.rig.dispatch(shell::Request{"set_settings", Json{{"value", {{"n", i}}}}, s.rig.app(), reply}));
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    // Lets the held request go, after which the others must run in turn.
    changed.notify_all();
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(a.get().ok());
    }
    // A count above one would mean two requests were inside the sign-in step together.
    EXPECT_EQ(most.load(), 1) << "two writes overlapped";
    std::vector<Json> expected;
    for (int i = 0; i < kRequests; ++i) expected.push_back(Json{{"n", i}});
    // Events arrive in the order the requests were sent, one per request.
    EXPECT_EQ(s.seen(), expected);
    EXPECT_EQ(s.rig.store->get("/n"), SortedJson(kRequests - 1)) << "the tree sent last wins";
    // 19 is the value of n in the last request sent, for i = 19.
    EXPECT_EQ(s.file(), "{\n  \"n\": 19\n}");
}

}  // namespace
}  // namespace tavrel::lib
