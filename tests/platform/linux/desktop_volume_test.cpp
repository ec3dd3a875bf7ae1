// The real desktop behind the indicators: a private PulseAudio server with a null sink, and a
// private Xvfb whose volume keys are pressed with xdotool. The indicator loop is ticked by hand;
// only the hook's thin thread runs on its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "platform/linux/pulse_audio_endpoints.hpp"
#include "platform/linux/x11_lock_keys.hpp"
#include "platform/linux/x11_volume_keys.hpp"
#include "platform/sim/sim_lock_keys.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "system/system_indicators.hpp"
#include "system/volume_key_hook.hpp"

namespace tavrel::platform {
namespace {

using namespace std::chrono_literals;
using system::VolumeCommand;

// Runs a program to its end and answers its standard output.
std::string run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    // Gives "" when the program cannot start. Stdin is closed so a program reading it is not left
    // waiting, and each line may take up to 10 s.
    test::ChildProcess child(argv, env);
    if (!child.started()) return "";
    child.close_stdin();
    std::string out;
    while (auto line = child.read_line(10s)) out += *line + "\n";
    child.wait(10s);
    return out;
}

// Polls `probe` until it holds, for an outside server's effect; false after `limit`.
template <class F>
bool eventually(F probe, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (probe()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last probe runs after the limit, so a condition met during the final sleep still counts.
    return probe();
}

// One sound server for the suite, in a runtime folder of its own.
class SoundServer {
public:
    bool start() {
        // Returns false when the programs are absent, so SetUp skips rather than fails.
        if (!test::on_path("pulseaudio") || !test::on_path("pactl")) return false;
        // The server and its pactl clients meet in a runtime folder and HOME of this suite.
        env_ = {{"XDG_RUNTIME_DIR", dir_.path().string()}, {"HOME", dir_.path().string()}};
        // The server runs with no default script, no shared memory and no idle exit. Only a null
        // sink and the native protocol with anonymous access are loaded.
        server_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disable-shm=yes", "--load=module-null-sink",
                                     "--load=module-native-protocol-unix auth-anonymous=1"},
            env_);
        // Installed but not coming up is a fault, not a reason to skip (it can take many seconds
        // on a busy machine).
        if (!server_->started() ||
            !eventually([&] { return pactl({"info"}).find("Default Sink: null") != std::string::npos; }, 60s)) {
            ADD_FAILURE() << "pulseaudio did not come up with its null sink";
            return false;
        }
        return true;
    }
    ~SoundServer() {
        if (server_) {
            server_->kill(SIGTERM);
            server_->wait(10s);
        }
    }
    std::string pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), "/usr/bin/pactl");
        return run(args, env_);
    }
    // The null sink's first channel, in the server's units.
    long volume() const {
        std::smatch m;
        const std::string out = pactl({"get-sink-volume", "null"});
        // Takes the first number after "front-left: " in pactl's output, or -1 when there is none.
        return std::regex_search(out, m, std::regex(R"(front-left: (\d+))")) ? std::stol(m[1]) : -1;
    }
    bool muted() const { return pactl({"get-sink-mute", "null"}).find("yes") != std::string::npos; }
    const std::filesystem::path& runtime_dir() const { return dir_.path(); }

private:
    test::TempDir dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test::ChildProcess> server_;
};

class DesktopVolume : public ::testing::Test {
protected:
    // One server and one Xvfb serve the whole suite. A pointer left null marks the one that could
    // not start, which SetUp and the key test check.
    static void SetUpTestSuite() {
        sound_ = new SoundServer;
        if (!sound_->start()) {
            delete sound_;
            sound_ = nullptr;
        }
        x_ = new test::Xvfb;
        if (!x_->start()) {
            delete x_;
            x_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete sound_;
        delete x_;
        sound_ = nullptr;
        x_ = nullptr;
    }
    void SetUp() override {
        if (!sound_) GTEST_SKIP() << "pulseaudio is not available";
        // Points the client at the suite's server through XDG_RUNTIME_DIR, with PULSE_SERVER
        // removed so no other address takes precedence.
        env_.set("XDG_RUNTIME_DIR", sound_->runtime_dir().string()).set("HOME", sound_->runtime_dir().string()).unset("PULSE_SERVER");
        // Every test starts at half volume, 32768 of the 65536 full scale, and unmuted.
        sound_->pactl({"set-sink-volume", "null", "32768"});
        sound_->pactl({"set-sink-mute", "null", "0"});
    }

    // Built on first use: settings lookups find nothing, visibility reads visible_, and every
    // event is recorded.
    system::SystemIndicators& loop() {
        if (!loop_)
            loop_.emplace(system::SystemDevices{audio_, std::make_shared<sim::SimLockKeys>(), nullptr},
                          [](std::string_view) { return std::optional<SortedJson>(); }, [this] { return visible_.load(); },
                          [this](std::string_view, const Json& payload) { events_.push_back(payload); }, replace_, clock_);
        return *loop_;
    }
    void tick() {
        // Moves the manual clock on by one kTick before each run of the loop, which takes its
        // commands from the channel's receiving end.
        clock_.advance(system::kTick);
        loop().tick(channel_.second);
    }

    static SoundServer* sound_;
    static test::Xvfb* x_;
    test::ScopedEnv env_;
    ManualClock clock_;
    std::shared_ptr<PulseAudioEndpoints> audio_ = std::make_shared<PulseAudioEndpoints>();
    std::atomic<bool> visible_{true};
    system::OsdFlag replace_;
    // Tests send commands through first, and the loop reads them from second.
    std::pair<Sender<VolumeCommand>, Receiver<VolumeCommand>> channel_ = make_channel<VolumeCommand>();
    std::vector<Json> events_;
    std::optional<system::SystemIndicators> loop_;
};
SoundServer* DesktopVolume::sound_ = nullptr;
test::Xvfb* DesktopVolume::x_ = nullptr;

TEST_F(DesktopVolume, AStepAndAMuteReachTheSinkAndOutsideChangesAreReported) {
    tick();  // seeds at 50%
    EXPECT_THAT(events_, testing::IsEmpty());
    (void)channel_.first.send({VolumeCommand::StepUp, 0});
    tick();
    // One step up from 50% is 52%, that is 0.02 times 26, in the server's units.
    EXPECT_EQ(sound_->volume(), volume_of_level(0.02f * 26));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0]["kind"], "volume");
    EXPECT_NEAR(events_[0]["level"].get<double>(), 0.52, 1e-4);

    (void)channel_.first.send({VolumeCommand::ToggleMute, 0});
    tick();
    // Mute is reported in the event as well as applied to the sink.
    EXPECT_TRUE(sound_->muted());
    EXPECT_EQ(events_.back()["muted"], true);
    // Up unmutes first.
    (void)channel_.first.send({VolumeCommand::StepUp, 0});
    tick();
    EXPECT_FALSE(sound_->muted());

    // Another program's changes: reported by the first tick after the server announced them.
    events_.clear();
    sound_->pactl({"set-sink-volume", "null", "19661"});  // 30%
    // The server announces the outside change on its own time, so the loop is ticked until an
    // event comes.
    EXPECT_TRUE(eventually([&] {
        tick();
        return !events_.empty();
    }));
    ASSERT_EQ(events_.size(), 1u);
    // The expected level goes through the same mappings as the code under test, not a literal 0.3.
    EXPECT_EQ(events_[0]["level"], system::osd_level(level_of_volume(19661)));
    EXPECT_EQ(events_[0]["muted"], false);
    sound_->pactl({"set-sink-mute", "null", "1"});
    EXPECT_TRUE(eventually([&] {
        tick();
        return events_.size() > 1;
    }));
    EXPECT_EQ(events_.back()["muted"], true);
    sound_->pactl({"set-sink-mute", "null", "0"});

    // Set with a level is exact to the server's unit.
    (void)channel_.first.send({VolumeCommand::SetLevel, 0.75f});
    tick();
    // 0.75 of 65536 is exactly 49152.
    EXPECT_EQ(sound_->volume(), 49152);
}

TEST_F(DesktopVolume, WithoutASoundServerThereIsNoOutput) {
    test::TempDir empty;
    // An empty runtime folder holds no server socket.
    env_.set("XDG_RUNTIME_DIR", empty.path().string());
    PulseAudioEndpoints none;
    auto opened = none.open_default_render_volume();
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), testing::StartsWith("sound server: "));
}

TEST(PulseLevels, MapLinearlyOntoTheNormalVolume) {
    EXPECT_EQ(volume_of_level(0), 0u);
    // 1 maps to 65536, the full normal volume. 2 is clamped to it, NaN gives 0, and 98304 is 150%.
    EXPECT_EQ(volume_of_level(1), 65536u);
    EXPECT_EQ(volume_of_level(0.5f), 32768u);
    EXPECT_EQ(volume_of_level(2), 65536u);
    EXPECT_EQ(volume_of_level(NAN), 0u);
    EXPECT_EQ(level_of_volume(32768), 0.5f);
    EXPECT_EQ(level_of_volume(98304), 1.0f);  // amplified past 100% reads as full
    // Every 2% step from 0 to 100% survives a round trip through level_of_volume unchanged.
    for (int k = 0; k <= 50; ++k) EXPECT_EQ(volume_of_level(level_of_volume(volume_of_level(0.02f * k))), volume_of_level(0.02f * k));
}

// Whether another X client could grab the key now (nobody else holds it).
bool grabbable(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t code) {
    // A checked grab fails when another client holds the key. On success the key is released at
    // once, so probing leaves it free.
    xcb_generic_error_t* err = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_ANY, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (err) {
        std::free(err);
        return false;
    }
    xcb_ungrab_key(c, code, root, XCB_MOD_MASK_ANY);
    xcb_flush(c);
    return true;
}

xcb_keycode_t keycode_of(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto* r = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r) && !found; ++i)
        if (syms[i] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i / r->keysyms_per_keycode);
    std::free(r);
    return found;
}

// The next key press `c` receives within `limit`, or 0.
xcb_keycode_t next_press(xcb_connection_t* c, std::chrono::milliseconds limit = 5s) {
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // The top bit of response_type marks an event sent by a client, so masking with 0x7F
            // keeps the type alone.
            const bool press = (ev->response_type & 0x7F) == XCB_KEY_PRESS;
            const xcb_keycode_t code = reinterpret_cast<xcb_key_press_event_t*>(ev)->detail;
            std::free(ev);
            if (press) return code;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Queued events are drained first. Only then does poll wait for the time left, and a
        // timeout gives 0.
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return 0;
    }
}

TEST_F(DesktopVolume, TheVolumeKeysAreTakenWhileTheIslandIsShownAndLeftToTheDesktopOtherwise) {
    if (!x_ || !test::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not available";
    const std::map<std::string, std::string> display{{"DISPLAY", x_->display()}};
    // Another program of the desktop.
    xcb_connection_t* other = xcb_connect(x_->display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const xcb_keycode_t raise = keycode_of(other, 0x1008FF13);
    ASSERT_NE(raise, 0);

    // A key another program holds is the install error.
    xcb_grab_key(other, 1, root, XCB_MOD_MASK_ANY, raise, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // A round trip on the same connection makes sure the grab has reached the server before the
    // hook tries its own.
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    std::shared_ptr<X11VolumeKeys> blocked = X11VolumeKeys::open(x_->display().c_str());
    testing::internal::CaptureStderr();
    system::VolumeQueue unused;
    // Run on this thread, the hook reports the held key and returns instead of serving.
    system::keyboard_hook_thread(blocked, unused, replace_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tavrel] keyboard hook: XF86AudioRaiseVolume is grabbed by another program (X error 10)\n");
    xcb_ungrab_key(other, raise, root, XCB_MOD_MASK_ANY);
    xcb_flush(other);

    // The hook on its own thread for the rest of the process (it ends with the server), so
    // what it reaches lives as long.
    static system::VolumeQueue queue;
    static system::OsdFlag replace;
    auto channel = make_channel<VolumeCommand>();
    auto& rx = channel.second;
    // The queue hands the hook's presses to this channel, and the loop below reads them from rx.
    ASSERT_TRUE(queue.set(std::move(channel.first)));
    std::shared_ptr<X11VolumeKeys> keys = X11VolumeKeys::open(x_->display().c_str());
    ASSERT_TRUE(keys);
    std::thread([keys] { system::keyboard_hook_thread(keys, queue, replace); }).detach();

    std::map<std::string, SortedJson> settings;
    system::SystemIndicators loop(
        system::SystemDevices{audio_, nullptr, nullptr},
        [&settings](std::string_view p) {
            auto it = settings.find(std::string(p));
            return it == settings.end() ? std::optional<SortedJson>() : std::optional<SortedJson>(it->second);
        },
        [] { return true; }, [this](std::string_view, const Json& p) { events_.push_back(p); }, replace, clock_);
    auto tick = [&] {
        clock_.advance(system::kTick);
        loop.tick(rx);
    };

    // Shown: the hook holds the key and a press raises the sink's volume.
    tick();
    ASSERT_TRUE(replace);
    // The hook holds the key once other can no longer grab it.
    ASSERT_TRUE(eventually([&] { return !grabbable(other, root, raise); }));
    run({"/usr/bin/xdotool", "key", "XF86AudioRaiseVolume"}, display);
    EXPECT_TRUE(eventually([&] {
        tick();
        // The press travels from hook to queue to channel to loop, so ticks go on until the sink
        // reaches 52%.
        return sound_->volume() == static_cast<long>(volume_of_level(0.52f));
    }));
    EXPECT_EQ(events_.back()["kind"], "volume");

    // The option off: the grab goes and the key reaches the desktop again.
    settings["/system/replaceWindowsOsd"] = false;
    tick();
    // Turning the replaceWindowsOsd setting off clears the flag, and the hook lets go of the key.
    EXPECT_FALSE(replace);
    ASSERT_TRUE(eventually([&] { return grabbable(other, root, raise); }));
    xcb_grab_key(other, 1, root, XCB_MOD_MASK_ANY, raise, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    run({"/usr/bin/xdotool", "key", "XF86AudioRaiseVolume"}, display);
    // The other client now receives the press itself, and the sink stays at 52%.
    EXPECT_EQ(next_press(other), raise);
    tick();
    EXPECT_EQ(sound_->volume(), static_cast<long>(volume_of_level(0.52f)));

    // Back on while the other program still holds the key: refused, and asked for again until
    // the key is free.
    settings.erase("/system/replaceWindowsOsd");
    tick();
    ASSERT_TRUE(replace);
    xcb_ungrab_key(other, raise, root, XCB_MOD_MASK_ANY);
    xcb_flush(other);
    // Once other releases the key, the hook's repeated request takes it.
    EXPECT_TRUE(eventually([&] { return !grabbable(other, root, raise); }));
    xcb_disconnect(other);
}

TEST(X11LockKeysTest, FollowTheKeyboardIndicators) {
    test::Xvfb x;
    if (!x.start() || !test::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not available";
    auto keys = X11LockKeys::open(x.display().c_str());
    ASSERT_TRUE(keys);
    // Xvfb starts with every lock key off. Pressing Caps Lock twice returns it to off while Num
    // Lock stays on.
    EXPECT_EQ(keys->toggles(), (LockKeyStates{false, false, false}));
    const std::map<std::string, std::string> display{{"DISPLAY", x.display()}};
    run({"/usr/bin/xdotool", "key", "Caps_Lock"}, display);
    EXPECT_TRUE(eventually([&] { return keys->toggles() == LockKeyStates{true, false, false}; }));
    run({"/usr/bin/xdotool", "key", "Num_Lock"}, display);
    EXPECT_TRUE(eventually([&] { return keys->toggles() == LockKeyStates{true, true, false}; }));
    run({"/usr/bin/xdotool", "key", "Caps_Lock"}, display);
    EXPECT_TRUE(eventually([&] { return keys->toggles() == LockKeyStates{false, true, false}; }));
}

}  // namespace
}  // namespace tavrel::platform
