/*
 * Tests app_setup through a headless shell that records its outside effects on one Timeline. The
 * fixture's spawn keeps each thread body without running it. At that moment it also notes which
 * states the shell has registered, keyed by thread name. Tests can then check both the start order
 * and that a state exists before the worker that uses it starts. Some tests go on to run a kept
 * body by hand and watch it use what setup gave it.
 */
#include "app/app_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/command_dispatcher.hpp"
#include "app/headless_app.hpp"
#include "app/run.hpp"
#include "base/channel.hpp"
#include "config/app_context.hpp"
#include "discord/discord_state.hpp"
#include "limits/limits_record.hpp"
#include "media/media_command.hpp"
#include "notifications/notification_access.hpp"
#include "platform/sim/media_session.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "platform/sim/sim_keyboard_hook.hpp"
#include "platform/sim/sim_notifications.hpp"
#include "program/flags.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::lib {
namespace {

using shell::headless::Record;
using test::HeadlessApp;
using test::HeadlessOptions;
using ::testing::ElementsAreArray;
using MediaSender = Sender<media::MediaCommand>;

// One line per outside effect of the hook, in the order they happened: window operations,
// events, threads started (not run) and the sign-in repair.
class Timeline {
public:
    // Every member takes the mutex, so entries from any thread land in one order.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy, so assertions run after the lock is released.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class AppSetup : public ::testing::Test {
protected:
    // PENDING_SETTINGS is process-wide. It is cleared on both ends, so a "--settings" case cannot
    // carry into another test.
    void SetUp() override { common::PENDING_SETTINGS = false; }
    void TearDown() override { common::PENDING_SETTINGS = false; }

    SetupEnv env(LaunchMode mode) {
        SetupEnv e;
        // Each spawn appends its body and records which states exist at that moment. A repeated
        // name overwrites its earlier snapshot and index.
        e.spawn = [this](std::string_view name, ThreadBody body) {
            const std::string n(name);
            timeline_.add("spawn " + n);
            // mutex_ guards app_, which shell() sets. Spawns happen later, inside prepare, so they
            // see the current shell.
            std::lock_guard lock(mutex_);
            if (app_) {
                settings_before_[n] = app_->try_state<settings::Settings>() != nullptr;
                media_sender_before_[n] = app_->try_state<MediaSender>() != nullptr;
                limits_before_[n] = app_->try_state<limits::LimitsState>() != nullptr;
                access_before_[n] = app_->try_state<notifications::NotificationAccess>() != nullptr;
                discord_before_[n] = app_->try_state<discord::DiscordControl>() != nullptr;
                // exists() tells whether setup has already set the volume queue's slot.
                volume_before_[n] = volume_queue_.exists();
            }
            body_index_[n] = bodies_.size();
            bodies_.push_back(std::move(body));
        };
        e.launch_mode = [mode] { return mode; };
        e.load_settings = [this] {
            // Settings load from the temporary root, with the data-protection key file beside
            // them.
            return settings::load(root_ / "config" / "settings.json", platform::DataProtection(root_ / "user.key"));
        };
        e.install_dir = [this] { return root_ / "install"; };
        e.repair_autostart = [this] { timeline_.add("repair_autostart"); };
        e.media_sessions = std::make_shared<platform::sim::SimMediaSessions>(clock_);
        e.audio_sessions = std::make_shared<platform::sim::SimAudioSessions>();
        e.volume_queue = &volume_queue_;
        e.keyboard_hook = [this] { return keyboard_; };
        e.system_devices = [] { return system::SystemDevices{}; };
        e.notifications = notifications_;
        // The update task is logged as "task" rather than "spawn", because it goes to the shell's
        // task runtime and not to a thread.
        e.spawn_auto_update = [this](const shell::App&) { timeline_.add("task auto_update_loop"); };
        return e;
    }

    // A shell whose setup hook is app_setup with `e`; the hook runs on the test thread.
    std::unique_ptr<HeadlessApp> shell(SetupEnv e, std::vector<std::string> args = {"Tavrel.exe"},
                                       std::vector<std::string> labels = {"main"}) {
        // The setup hook runs when the test calls prepare, not while the shell is built.
        auto s = std::make_unique<HeadlessApp>(HeadlessOptions{
            .labels = std::move(labels),
            .args = std::move(args),
            .setup = [e = std::move(e)](const shell::App& app) { return app_setup(app, e); }});
        // Only window-operation records reach the timeline, for example "op show".
        s->backend().set_sink([this](const Record& r) {
            if (r.kind == Record::Kind::op) timeline_.add("op " + HeadlessApp::op_text(r));
        });
        // Every event the app raises is logged, such as "event open-settings".
        s->app().listen_any([this](std::string_view event, const Json&) { timeline_.add("event " + std::string(event)); });
        std::lock_guard lock(mutex_);
        // Kept, so spawn can ask this shell which states are registered.
        app_ = s->app();
        return s;
    }

    ManualClock clock_;
    test::TempDir root_;
    system::VolumeQueue volume_queue_;
    std::shared_ptr<platform::sim::SimKeyboardHook> keyboard_ = std::make_shared<platform::sim::SimKeyboardHook>();
    Timeline timeline_;
    std::mutex mutex_;
    std::optional<shell::App> app_;
    std::vector<ThreadBody> bodies_;
    std::map<std::string, size_t> body_index_;
    std::map<std::string, bool> settings_before_;
    std::map<std::string, bool> media_sender_before_;
    std::map<std::string, bool> limits_before_;
    std::map<std::string, bool> discord_before_;
    std::map<std::string, bool> volume_before_;
    std::map<std::string, bool> access_before_;
    std::shared_ptr<platform::sim::SimNotifications> notifications_ = std::make_shared<platform::sim::SimNotifications>();
};

// Setup and Uninstall both follow the installer order, with no worker before display_thread. App
// first repairs autostart and starts every worker, then the display thread; only after that does
// it switch click-through and show the window.
TEST_F(AppSetup, StartsWhatEachModeNeedsInOrder) {
    const std::vector<std::string> installer = {
        "op create", "spawn display_thread", "op set_ignore_cursor_events true", "op show",
        "spawn hover_watcher"};
    const std::vector<std::string> island = {
        "op create", "repair_autostart", "spawn media_thread", "spawn steam_thread",
        "spawn discord_worker_loop", "spawn discord_ring_loop", "spawn keyboard_hook_thread", "spawn system_thread",
        "spawn limits_thread_main", "spawn hook_server_loop", "spawn notifications_thread", "task auto_update_loop",
        "spawn display_thread",
        "op set_ignore_cursor_events true", "op show", "spawn hover_watcher"};
    const std::vector<std::string> island_with_settings = {
        "op create", "repair_autostart", "spawn media_thread", "spawn steam_thread",
        "spawn discord_worker_loop", "spawn discord_ring_loop", "spawn keyboard_hook_thread", "spawn system_thread",
        "spawn limits_thread_main", "spawn hook_server_loop", "spawn notifications_thread", "task auto_update_loop",
        "spawn display_thread",
        "op set_ignore_cursor_events true", "op show",
        "op show", "op set_focus", "event open-settings",  // the settings request
        "spawn hover_watcher"};
    struct Case {
        LaunchMode mode;
        std::vector<std::string> args;
        const std::vector<std::string>& expected;
    };
    // Only an exact "--settings" asks for settings; "--settings=1" and "--SETTINGS" give the plain
    // island order.
    const Case cases[] = {
        {LaunchMode::Setup, {"tavrel"}, installer},
        {LaunchMode::Setup, {"tavrel", "--settings"}, installer},
        {LaunchMode::Uninstall, {"tavrel", "--uninstall"}, installer},
        {LaunchMode::App, {"Tavrel.exe"}, island},
        {LaunchMode::App, {"Tavrel.exe", "--settings"}, island_with_settings},
        {LaunchMode::App, {"Tavrel.exe", "--settings=1", "--SETTINGS"}, island},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(launch_mode_text(c.mode)) + " " + c.args.back());
        timeline_.clear();
        auto s = shell(env(c.mode), c.args);
        // prepare runs the setup hook, so every timeline entry is in place once it returns.
        ASSERT_TRUE(s->app().prepare());

        EXPECT_THAT(timeline_.entries(), ElementsAreArray(c.expected));
        auto main = s->backend().window("main");
        EXPECT_TRUE(main->visible);
        EXPECT_TRUE(main->ignore_cursor_events);
        EXPECT_TRUE(s->app().try_state<settings::Settings>());
        EXPECT_EQ(s->app().try_state<MediaSender>() != nullptr, c.mode == LaunchMode::App);
        EXPECT_EQ(s->app().try_state<limits::LimitsState>() != nullptr, c.mode == LaunchMode::App);
        EXPECT_EQ(s->app().try_state<discord::DiscordControl>() != nullptr, c.mode == LaunchMode::App);
        if (c.mode == LaunchMode::App) {
            // The limits state is registered after steam_thread starts and before
            // limits_thread_main does.
            EXPECT_FALSE(limits_before_.at("steam_thread"));
            EXPECT_TRUE(limits_before_.at("limits_thread_main"));
        }
        // Thread names repeat across cases, so the snapshots are cleared to keep .at from reading
        // an earlier case.
        limits_before_.clear();
        // The settings case is told apart by its length: 19 entries against 16 for the island and
        // 5 for the installer. exchange reads the flag and resets it in one step.
        EXPECT_EQ(common::PENDING_SETTINGS.exchange(false), c.expected.size() == island_with_settings.size());
        // The settings are there before any worker starts.
        for (const auto& [name, present] : settings_before_) EXPECT_TRUE(present) << name;
        settings_before_.clear();
    }
}

TEST_F(AppSetup, TheMediaSenderIsRegisteredRightAfterItsLoopAndFeedsIt) {
    auto s = shell(env(LaunchMode::App));
    ASSERT_TRUE(s->app().prepare());
    // The sender is registered right after media_thread starts, before steam_thread.
    EXPECT_FALSE(media_sender_before_.at("media_thread"));
    EXPECT_TRUE(media_sender_before_.at("steam_thread"));

    // The registered sender reaches the receiving end the media thread was given.
    auto sender = s->app().try_state<MediaSender>();
    EXPECT_TRUE(sender->send(media::MediaCommand{}));
    // The kept bodies hold the media thread's receiving end; once they are dropped, the same send
    // is expected to fail.
    bodies_.clear();
    EXPECT_FALSE(sender->send(media::MediaCommand{}));
}

// The Discord state is registered before its worker starts, and the real command table answers
// from it: the initial state in App mode, "state not managed" elsewhere.
TEST_F(AppSetup, TheDiscordStateIsTheOneTheCommandsAnswerFrom) {
    for (LaunchMode mode : {LaunchMode::App, LaunchMode::Setup}) {
        SCOPED_TRACE(launch_mode_text(mode));
        // The App pass's bodies and snapshots are cleared before the Setup pass.
        bodies_.clear();
        discord_before_.clear();
        auto s = shell(env(mode));
        ASSERT_TRUE(s->app().prepare());
        // A dispatcher built from a default CommandEnv can answer only from the state registered
        // on the shell.
        auto dispatch = make_command_dispatcher(CommandEnv{});
        auto call = [&](const std::string& name, Json args) {
            std::string outcome = "no answer";
            // outcome stays "no answer" if the reply never fires. A leading "= " marks success and
            // "! " an error.
            shell::Reply reply(name, [&](Result<std::string> r) { outcome = r ? "= " + *r : "! " + r.error(); });
            EXPECT_TRUE(dispatch(shell::Request{name, std::move(args), s->app(), reply}));
            return outcome;
        };
        if (mode == LaunchMode::App) {
            EXPECT_FALSE(discord_before_.at("steam_thread"));
            EXPECT_TRUE(discord_before_.at("discord_worker_loop"));
            EXPECT_EQ(call("get_discord", Json::object()),
                      R"(= {"status":"","error":null,"channel":null,"selfMute":false,"selfDeaf":false,"canControl":false})");
            // Before the worker has run, a mute request is expected to answer null.
            EXPECT_EQ(call("discord_command", Json{{"action", "mute"}}), "= null");
        } else {
            EXPECT_THAT(call("get_discord", Json::object()), testing::StartsWith("! state not managed"));
        }
    }
}

TEST_F(AppSetup, TheVolumeQueueIsSetBeforeTheHookAndFeedsTheIndicatorLoop) {
    auto s = shell(env(LaunchMode::App));
    ASSERT_TRUE(s->app().prepare());
    // The queue slot is set after steam_thread starts and before the keyboard hook thread does.
    EXPECT_FALSE(volume_before_.at("steam_thread"));
    EXPECT_TRUE(volume_before_.at("keyboard_hook_thread"));
    ASSERT_TRUE(volume_queue_.exists());

    // The hook thread started by the hook installs on the keyboard it was given and queues a
    // key on the slot that was set; REPLACE_OSD is the process's, so it is raised here.
    std::thread(bodies_.at(body_index_.at("keyboard_hook_thread"))).detach();
    system::REPLACE_OSD.store(true);
    // Volume-up is swallowed while REPLACE_OSD is raised, and passed on once it is lowered.
    EXPECT_EQ(keyboard_->inject({0, platform::kWmKeyDown, platform::kVkVolumeUp}), platform::HookVerdict::swallow);
    system::REPLACE_OSD.store(false);
    EXPECT_EQ(keyboard_->inject({0, platform::kWmKeyDown, platform::kVkVolumeUp}), platform::HookVerdict::pass);

    for (LaunchMode mode : {LaunchMode::Setup, LaunchMode::Uninstall}) {
        // Each non-App mode gets a fresh queue, so a slot set by the App shell above cannot hide
        // one set here.
        system::VolumeQueue fresh;
        SetupEnv e = env(mode);
        e.volume_queue = &fresh;
        auto other = shell(e);
        ASSERT_TRUE(other->app().prepare());
        EXPECT_FALSE(fresh.exists()) << launch_mode_text(mode);
    }
}

TEST_F(AppSetup, NotificationAccessIsRegisteredEmptyBeforeTheMirrorWhichWritesIt) {
    auto s = shell(env(LaunchMode::App));
    ASSERT_TRUE(s->app().prepare());
    EXPECT_FALSE(access_before_.at("hook_server_loop"));
    EXPECT_TRUE(access_before_.at("notifications_thread"));
    auto access = s->app().try_state<notifications::NotificationAccess>();
    ASSERT_TRUE(access);
    // The access state starts as the empty string.
    EXPECT_EQ(access->get(), "");

    // The mirror started here reads the listener it was given: one that cannot be obtained
    // ends it at once, with "error" in the registered state.
    notifications_->fail_current("no listener");
    // Here the body runs on the test thread and returns once obtaining the listener fails.
    bodies_.at(body_index_.at("notifications_thread"))();
    EXPECT_EQ(access->get(), "error");

    for (LaunchMode mode : {LaunchMode::Setup, LaunchMode::Uninstall}) {
        auto other = shell(env(mode));
        ASSERT_TRUE(other->app().prepare());
        EXPECT_FALSE(other->app().try_state<notifications::NotificationAccess>()) << launch_mode_text(mode);
    }
}

TEST_F(AppSetup, ALeftoverOldExecutableGoesInAppModeOnly) {
    struct Case {
        LaunchMode mode;
        bool as_folder;  // a non-empty folder by that name cannot be removed, like a locked file
        bool stays;
    };
    for (const auto& c : {Case{LaunchMode::App, false, false}, Case{LaunchMode::Setup, false, true},
                          Case{LaunchMode::App, true, true}}) {
        const auto old_exe = root_ / "install" / "Tavrel.old.exe";
        // remove_all clears the file or the folder left by the previous case.
        std::filesystem::remove_all(old_exe);
        test::write_text(c.as_folder ? old_exe / "held" : old_exe, "old");

        testing::internal::CaptureStderr();
        auto s = shell(env(c.mode));
        EXPECT_TRUE(s->app().prepare());
        // Captured stderr shows that neither removing the leftover nor failing to remove it writes
        // anything.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // App mode removes a plain leftover file. Setup mode leaves it, and App mode leaves a
        // folder it cannot remove.
        EXPECT_EQ(std::filesystem::exists(old_exe), c.stays) << c.as_folder;
    }
}

TEST_F(AppSetup, AWindowThatCannotBeSwitchedOrShownFailsTheHookBeforeTheWatcher) {
    // Failing either operation must end prepare with "setup failure: refused" before any window is
    // shown and before the watcher starts.
    for (auto op : {shell::headless::ops::set_ignore_cursor_events, shell::headless::ops::show}) {
        SCOPED_TRACE(op);
        for (LaunchMode mode : {LaunchMode::Setup, LaunchMode::App}) {
            timeline_.clear();
            auto s = shell(env(mode));
            s->backend().fail(op, "refused");
            Status done = s->app().prepare();
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), "setup failure: refused");
            const auto entries = timeline_.entries();
            // A refused operation is expected to add no "op show" entry, so a failed show counts
            // as zero shows here too.
            EXPECT_EQ(std::count(entries.begin(), entries.end(), "op show"), 0);
            EXPECT_EQ(std::count(entries.begin(), entries.end(), "spawn hover_watcher"), 0);
            EXPECT_FALSE(s->backend().window("main")->visible);
        }
    }
}

TEST_F(AppSetup, AClickThroughFailureEndsStartUpBeforeTheWindowIsShown) {
    std::vector<Record> records;
    StartupEnv start;
    start.args = {"Tavrel.exe"};
    // The sleep does nothing, so run() never waits in real time.
    start.sleep = [](std::chrono::nanoseconds) {};
    start.launch_mode = [] { return LaunchMode::Setup; };
    // The backend fails the click-through switch and keeps every record, to prove nothing was
    // shown or reported ready.
    start.make_backend = [&] {
        auto b = std::make_unique<shell::headless::HeadlessBackend>();
        b->fail(shell::headless::ops::set_ignore_cursor_events, "refused");
        b->set_sink([&](const Record& r) { records.push_back(r); });
        return b;
    };
    shell::AssetTable assets;
    start.build_context = [&] { return config::build_app_context(assets); };
    start.setup = [e = env(LaunchMode::Setup)](const shell::App& app) { return app_setup(app, e); };

    testing::internal::CaptureStderr();
    EXPECT_NE(run(std::move(start)), 0);
    // The error is printed once, with the "[tavrel] " prefix, and run returns non-zero.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavrel] setup failure: refused\n");
    for (const auto& r : records) {
        EXPECT_NE(r.name, "show");
        EXPECT_NE(r.kind, Record::Kind::ready);
    }
}

TEST_F(AppSetup, SettingsComeFromTheFileAndSetTheLanguage) {
    test::write_text(root_ / "config" / "settings.json", R"({"general":{"language":"tr"}})");
    // LANGUAGE_TR is process-wide, so it is lowered before the shell is built and again
    // afterwards; the file alone must raise it.
    common::LANGUAGE_TR = false;
    auto s = shell(env(LaunchMode::Setup));
    ASSERT_TRUE(s->app().prepare());
    EXPECT_TRUE(common::LANGUAGE_TR);
    EXPECT_EQ(s->app().try_state<settings::Settings>()->get("/general/language"), SortedJson("tr"));
    common::LANGUAGE_TR = false;
}

TEST(AppSetupDeathTest, MainWindowMissingStopsTheProcess) {
    // The threadsafe style re-runs the test binary in the child process, so the fixture-less setup
    // below runs afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir root;
    SetupEnv e;
    // No spawn runs, and the other parts of the environment stay unset, because the hook is
    // expected to stop before it needs them.
    e.spawn = [](std::string_view, ThreadBody) {};
    e.launch_mode = [] { return LaunchMode::App; };
    e.load_settings = [&] { return settings::load(root / "settings.json", platform::DataProtection(root / "key")); };
    e.install_dir = [&] { return root.path(); };
    e.repair_autostart = [] {};
    // A shell whose only window is "other" makes app_setup end the process with "[tavrel] main
    // window missing".
    EXPECT_DEATH(
        {
            HeadlessApp s(HeadlessOptions{.labels = {"other"},
                                          .setup = [&](const shell::App& app) { return app_setup(app, e); }});
            (void)s.app().prepare();
        },
        "\\[tavrel\\] main window missing");
}

}  // namespace
}  // namespace tavrel::lib
