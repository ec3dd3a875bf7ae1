/*
 * Tests for how the running app answers a second start and a settings request: on_second_instance,
 * open_settings_window and take_pending_settings against a headless shell. OpenSettingsEvents
 * collects "open-settings" payloads under a mutex, because the listener fires on the loop thread
 * while the test thread reads. The fixture clears the global common::PENDING_SETTINGS before and
 * after each test, so one test's leftover flag cannot make another's take_pending_settings return
 * true.
 */
#include "app/second_start.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/headless_app.hpp"
#include "program/flags.hpp"

namespace tavrel::lib {
namespace {

using test::HeadlessApp;
using test::HeadlessOptions;
using ::testing::ElementsAre;

// The payloads of "open-settings" the app sent.
class OpenSettingsEvents {
public:
    // The callback runs on the loop thread, so each append takes the lock.
    explicit OpenSettingsEvents(const shell::App& app) {
        app.listen("open-settings", [this](std::string_view, const Json& payload) {
            std::lock_guard lock(mutex_);
            payloads_.push_back(payload);
        });
    }
    // Returns a copy made under the lock, never the live vector.
    std::vector<Json> payloads() const {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Json> payloads_;
};

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override { common::PENDING_SETTINGS = false; }
    void TearDown() override { common::PENDING_SETTINGS = false; }
};

TEST_F(SecondStart, TwoQuickHandOversShowTheWindowAndAnswerTrueOnce) {
    HeadlessApp shell;
    OpenSettingsEvents events(shell.app());
    shell.start();

    testing::internal::CaptureStderr();
    // The guard calls back on the main thread.
    ASSERT_TRUE(shell.app().run_on_main([&] {
        // Both calls print the same "settings" line, whether or not `--settings` is passed and
        // whatever the folder.
        on_second_instance(shell.app(), {"Tavrel.exe"}, "/somewhere");
        on_second_instance(shell.app(), {"Tavrel.exe", "--settings"}, "/else");
    }));
    // Waits until both calls' window operations and events have been served.
    shell.sync();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tavrel] second launch -> settings\n[tavrel] second launch -> settings\n");

    auto main = shell.backend().window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    // "create" comes from building the window; each hand-over then adds show followed by
    // set_focus.
    EXPECT_THAT(shell.ops(), ElementsAre("create", "show", "set_focus", "show", "set_focus"));
    EXPECT_THAT(events.payloads(), ElementsAre(Json(nullptr), Json(nullptr)));

    // Two hand-overs leave one pending request: the first take returns true and clears it, the
    // second finds it cleared.
    EXPECT_TRUE(take_pending_settings());
    EXPECT_FALSE(take_pending_settings());
}

TEST_F(SecondStart, FocusIsAskedForEvenWhenShowingFails) {
    HeadlessApp shell;
    OpenSettingsEvents events(shell.app());
    // Set before start(), so every show fails from the first one.
    shell.backend().fail(shell::headless::ops::show, "refused");
    shell.start();

    // From a worker thread (the settings command runs on the task runtime).
    open_settings_window(shell.app());

    // No sync() precedes these checks, so they rely on open_settings_window having finished its
    // window calls by the time it returns.
    EXPECT_THAT(shell.ops(), ElementsAre("create", "show (failed)", "set_focus"));
    EXPECT_EQ(events.payloads().size(), 1u);
    EXPECT_TRUE(take_pending_settings());
}

TEST_F(SecondStart, WithoutTheWindowTheRequestStillStandsAndIsAnnounced) {
    // Only "other" exists, so there is no `main` window to show or focus.
    HeadlessApp shell(HeadlessOptions{.labels = {"other"}});
    OpenSettingsEvents events(shell.app());
    shell.start();

    open_settings_window(shell.app());

    // Only the creation of "other" appears, yet the event is still sent and the request still
    // stands.
    EXPECT_THAT(shell.ops(), ElementsAre("create"));
    EXPECT_EQ(events.payloads().size(), 1u);
    EXPECT_TRUE(take_pending_settings());
    EXPECT_FALSE(take_pending_settings());
}

}  // namespace
}  // namespace tavrel::lib
