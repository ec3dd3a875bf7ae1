/*
 * Tests the 2% volume step, the JSON payloads of the on-screen indicator, and the SystemIndicators
 * loop over simulated audio, lock-key and power devices on a manual clock. The fixture builds the
 * loop on the first call to loop(), wiring in the settings map (read by JSON pointer), a
 * visibility flag, an emitter that records each "osd" payload as text, the replace flag and the
 * clock. Each tick() first queues commands on a channel, then advances the clock by kTick and runs
 * one loop tick on the receiving end. Tests then check the simulated device, its recorded set
 * calls, the replace flag and the recorded events.
 */
#include "system/system_indicators.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_lock_keys.hpp"

namespace tavrel::system {
namespace {

using namespace std::chrono_literals;
using platform::sim::AudioCall;
using platform::sim::SimAudioDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The 2% grid point k, as the loop computes it.
float grid(int k) { return 0.02f * static_cast<float>(k); }

// The expected values fit a rule of rounding from/0.02 to the nearest step, halves away from zero,
// then moving one step and clamping to [0, 1]. For example, 0.51 is 25.5 steps and rounds to 26,
// so up gives grid(27) and down gives grid(25); 0.505 is 25.25 steps and rounds to 25, giving
// grid(26) and grid(24).
TEST(VolumeSteps, LandOnTheGridInFloat32) {
    struct Case {
        float from;
        bool up;
        float to;
    };
    const Case cases[] = {
        {0.505f, true, grid(26)},  {0.505f, false, grid(24)},  // between two points
        {0.51f, true, grid(27)},   {0.51f, false, grid(25)},   // halves away from zero
        {0.0f, false, 0.0f},       {0.01f, false, 0.0f},
        {0.99f, true, 1.0f},       {1.0f, true, 1.0f},
        {1.0f, false, grid(49)},   {0.0f, true, grid(1)},
    };
    // EXPECT_EQ compares floats exactly, so each result must be the same float that grid()
    // computes, not merely close to it.
    for (const auto& c : cases)
        EXPECT_EQ(step_level(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");

    // Fifty steps up from 0 must land on every grid point in turn; std::min caps the last point at
    // exactly 1.0 in case 0.02f * 50 rounds above it.
    float level = 0;
    for (int k = 1; k <= 50; ++k) {
        level = step_level(level, true);
        ASSERT_EQ(level, std::min(1.0f, grid(k))) << k;
    }
    EXPECT_EQ(level, 1.0f);
    // Every grid point is left and reached again by the opposite step.
    for (int k = 0; k <= 50; ++k) {
        const float p = std::min(1.0f, grid(k));
        // At the top, up stays at 1.0 and down then gives grid(49), so the up-then-down round trip
        // is checked only below 50; likewise down-then-up is skipped at 0, where down stays at 0.
        if (k < 50) {
            EXPECT_EQ(step_level(step_level(p, true), false), p) << k;
        }
        if (k > 0) {
            EXPECT_EQ(step_level(step_level(p, false), true), p) << k;
        }
    }
}

// The level is printed as the shortest text that reads back to the same float, so grid(27) shows
// as 0.53999996 and 1.0 keeps its ".0". NaN and infinity both become null, and members keep the
// order kind, then the rest.
TEST(OsdPayloads, ShortestFloatTextAndFixedMemberOrder) {
    EXPECT_EQ(osd_volume(0.52f, false).dump(), R"({"kind":"volume","level":0.52,"muted":false})");
    EXPECT_EQ(osd_volume(grid(27), true).dump(), R"({"kind":"volume","level":0.53999996,"muted":true})");
    EXPECT_EQ(osd_volume(1.0f, false).dump(), R"({"kind":"volume","level":1.0,"muted":false})");
    EXPECT_EQ(osd_volume(std::nanf(""), false).dump(), R"({"kind":"volume","level":null,"muted":false})");
    EXPECT_EQ(osd_level(std::numeric_limits<float>::infinity()), Json(nullptr));
    EXPECT_EQ(osd_lock("num", true).dump(), R"({"kind":"lock","key":"num","on":true})");
    EXPECT_EQ(osd_battery(20, false).dump(), R"({"kind":"battery","percent":20,"charging":false})");
}

// One indicator loop over the simulated desktop, ticked by hand.
class Indicators : public ::testing::Test {
protected:
    // The default device sits at 0.5 unmuted, which is 25 steps, so a single up or down lands on
    // grid(26) or grid(24).
    Indicators() { audio_->set_device({0.5f, false}); }

    // Built only once, on first use; later changes to settings_ and visible_ still reach it
    // because the callbacks read the fixture's members each time.
    SystemIndicators& loop() {
        if (!loop_) {
            SystemDevices devices{audio_, keys_, power_};
            loop_.emplace(
                devices,
                [this](std::string_view pointer) -> std::optional<SortedJson> {
                    // A missing pointer answers nullopt, which the loop treats as a switch left at
                    // its default.
                    auto it = settings_.find(std::string(pointer));
                    if (it == settings_.end()) return std::nullopt;
                    return it->second;
                },
                [this] { return visible_; },
                [this](std::string_view event, const Json& payload) {
                    // Any event other than "osd" fails the test at the point where it is emitted.
                    ASSERT_EQ(event, "osd");
                    events_.push_back(payload.dump());
                },
                replace_osd_, clock_);
        }
        return *loop_;
    }
    // Sends `commands`, then runs one tick 100 ms on.
    void tick(std::vector<VolumeCommand> commands = {}) {
        // The result of send is ignored; commands wait in the channel until the loop drains rx_ in
        // this tick.
        for (const auto& c : commands) (void)tx_.send(c);
        clock_.advance(kTick);
        loop().tick(rx_);
    }
    std::vector<std::string> take_events() { return std::exchange(events_, {}); }
    static std::string volume(float level, bool muted) { return osd_volume(level, muted).dump(); }

    ManualClock clock_;
    std::shared_ptr<platform::sim::SimAudioEndpoints> audio_ = std::make_shared<platform::sim::SimAudioEndpoints>();
    std::shared_ptr<platform::sim::SimLockKeys> keys_ = std::make_shared<platform::sim::SimLockKeys>();
    std::shared_ptr<platform::sim::SimPowerStatus> power_ = std::make_shared<platform::sim::SimPowerStatus>();
    std::map<std::string, SortedJson> settings_;
    bool visible_ = true;
    OsdFlag replace_osd_;
    // channel_ must be declared before tx_ and rx_, because members are initialised in declaration
    // order and those references bind to its two halves.
    std::pair<Sender<VolumeCommand>, Receiver<VolumeCommand>> channel_ = make_channel<VolumeCommand>();
    Sender<VolumeCommand>& tx_ = channel_.first;
    Receiver<VolumeCommand>& rx_ = channel_.second;
    std::vector<std::string> events_;
    // Empty until loop() is first called, so each test can set up devices and settings before the
    // loop exists.
    std::optional<SystemIndicators> loop_;
};

// The second field is a level; only SetLevel reads it.
constexpr VolumeCommand kUp{VolumeCommand::StepUp, 0};
constexpr VolumeCommand kDown{VolumeCommand::StepDown, 0};
constexpr VolumeCommand kMute{VolumeCommand::ToggleMute, 0};
VolumeCommand set_to(float level) { return {VolumeCommand::SetLevel, level}; }

// Each case resets the device and its failures but reuses the same loop, so every case after the
// first runs on a loop that has already ticked. fail(set_mute, 1) makes the next unmute fail, and
// that failure must cancel the step or set that would follow it.
TEST_F(Indicators, MuteFollowsEachCommandKind) {
    struct Case {
        const char* what;
        SimAudioDevice before;
        VolumeCommand command;
        bool unmute_fails;
        SimAudioDevice after;
    };
    const Case cases[] = {
        {"up unmutes and steps", {0.5f, true}, kUp, false, {grid(26), false}},
        {"down steps and keeps the mute", {0.5f, true}, kDown, false, {grid(24), true}},
        {"set 0 keeps the mute", {0.5f, true}, set_to(0), false, {0.0f, true}},
        {"set above 0 unmutes", {0.1f, true}, set_to(0.7f), false, {0.7f, false}},
        {"toggle mutes", {0.5f, false}, kMute, false, {0.5f, true}},
        {"toggle unmutes", {0.5f, true}, kMute, false, {0.5f, false}},
        {"a failed unmute skips the step", {0.5f, true}, kUp, true, {0.5f, true}},
        {"a failed unmute skips the set", {0.5f, true}, set_to(0.7f), true, {0.5f, true}},
        {"an unknown kind does nothing", {0.5f, false}, {7, 0.9f}, false, {0.5f, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        audio_->set_device(c.before);
        audio_->clear_failures();
        if (c.unmute_fails) audio_->fail(AudioCall::set_mute, 1);
        tick({c.command});
        EXPECT_EQ(audio_->device().level, c.after.level);
        EXPECT_EQ(audio_->device().muted, c.after.muted);
    }
}

// The device starts at 0.1, which is grid(5). Three ups give 6, 7 and 8, and a down gives 7, each
// starting from the level the previous command left. The recorded set_level calls show every
// intermediate level, yet only one report is sent for the tick.
TEST_F(Indicators, CommandsOfOneTickRunInOrderFromWhereTheLastLeft) {
    audio_->set_device({0.1f, false});
    tick({kUp, kUp, kUp, kDown, kMute});
    EXPECT_EQ(audio_->device().level, grid(7));
    EXPECT_TRUE(audio_->device().muted);
    std::vector<float> levels;
    for (const auto& c : audio_->set_calls())
        if (c.call == AudioCall::set_level) levels.push_back(c.level);
    EXPECT_THAT(levels, ElementsAre(grid(6), grid(7), grid(8), grid(7)));
    // One report for the whole tick.
    EXPECT_THAT(take_events(), ElementsAre(volume(grid(7), true)));
}

// The first tick only records the current state. After that, a change made by the device between
// ticks is reported on its own, without any command.
TEST_F(Indicators, TheVolumeIsReportedOnChangesAndCommands) {
    tick();
    EXPECT_THAT(take_events(), IsEmpty()) << "the first reading only seeds";
    tick();
    EXPECT_THAT(take_events(), IsEmpty());

    audio_->set_device({0.3f, false});  // another program
    tick();
    EXPECT_THAT(take_events(), ElementsAre(volume(0.3f, false)));
    audio_->set_device({0.3f, true});
    tick();
    EXPECT_THAT(take_events(), ElementsAre(volume(0.3f, true)));

    // A key at either end changes nothing and still shows the indicator.
    audio_->set_device({1.0f, false});
    tick();
    // This throws away the report of the change to 1.0, so only the report caused by the key is
    // checked next.
    take_events();
    tick({kUp});
    EXPECT_THAT(take_events(), ElementsAre(volume(1.0f, false)));

    // A level that is not a number differs from itself, so it is reported each tick.
    audio_->set_device({std::nanf(""), false});
    // NaN never equals the stored reading, so both ticks report it.
    tick();
    tick();
    EXPECT_THAT(take_events(), ElementsAre(volume(NAN, false), volume(NAN, false)));
}

TEST_F(Indicators, ACommandInTheFirstTickReportsAtOnce) {
    tick({kDown});
    EXPECT_THAT(take_events(), ElementsAre(volume(grid(24), false)));
}

// With volumeOsd set to false, the set command still reaches the device (the last set call is
// 0.8), but neither it nor the outside change to 0.2 is reported, and the keys are not taken over.
TEST_F(Indicators, WithTheVolumeIndicatorOffCommandsStillApplyButNothingIsSent) {
    settings_["/system/volumeOsd"] = false;
    tick();
    tick({set_to(0.8f)});
    audio_->set_device({0.2f, false});
    tick();
    EXPECT_THAT(take_events(), IsEmpty());
    EXPECT_EQ(audio_->set_calls().back().level, 0.8f);
    EXPECT_FALSE(replace_osd_);
}

// The replace flag is true only while the island is visible and neither switch is the boolean
// false. A missing setting, or a value of another type such as "no" or 0, counts as on.
TEST_F(Indicators, TheIslandTakesTheKeysOnlyWhenShownAndBothSwitchesAllowIt) {
    struct Case {
        bool visible;
        std::optional<SortedJson> volume_osd, replace;
        bool expected;
    };
    const Case cases[] = {
        {true, std::nullopt, std::nullopt, true},
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
        {true, "no", 0, true},  // anything but a boolean reads as on
        {false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        visible_ = c.visible;
        settings_.clear();
        if (c.volume_osd) settings_["/system/volumeOsd"] = *c.volume_osd;
        if (c.replace) settings_["/system/replaceWindowsOsd"] = *c.replace;
        tick();
        EXPECT_EQ(replace_osd_.load(), c.expected) << c.visible << " " << c.volume_osd.value_or("-") << " "
                                                   << c.replace.value_or("-");
    }
}

// The first tick runs at 100 ms and gets the control. After advancing by 2.9 s, the next tick runs
// at 3.1 s, exactly 3 s later, and keeps the control; the tick at 3.2 s gets a new one.
TEST_F(Indicators, TheVolumeControlIsRenewedAfterThreeSecondsAndAFailedOneDropsCommands) {
    tick();
    EXPECT_EQ(audio_->acquisitions(), 1);
    // The tick 100 ms from now is exactly 3 s after the first: still kept.
    clock_.advance(3s - kTick);
    tick();
    EXPECT_EQ(audio_->acquisitions(), 1);
    tick();
    EXPECT_EQ(audio_->acquisitions(), 2);

    // The control follows the default device when renewed.
    audio_->swap_device({0.9f, false});
    // swap_device changes the default device, but the set call still goes to device 0 because the
    // control is renewed only once its 3 s have passed.
    tick({kDown});
    EXPECT_EQ(audio_->set_calls().back().device, 0) << "still the old control";
    clock_.advance(3s);
    audio_->fail(AudioCall::acquire);
    take_events();
    // With acquisition failing there is no control, so both downs are dropped and nothing is
    // reported.
    tick({kDown, kDown});
    tick();
    EXPECT_THAT(take_events(), IsEmpty()) << "no control: no report";
    EXPECT_EQ(audio_->device().level, 0.9f) << "commands dropped";

    audio_->clear_failures();
    // The renewed control reads the new device at 0.9, which is 45 steps, so one down gives
    // grid(44).
    tick({kDown});
    EXPECT_EQ(audio_->device().level, grid(44));
    EXPECT_THAT(take_events(), ElementsAre(volume(grid(44), false)));
}

TEST_F(Indicators, AFailedReadingKeepsThePreviousOne) {
    tick();
    // Only the next level read fails, so the change to 0.2 is missed on this tick and reported on
    // the following one.
    audio_->fail(AudioCall::level, 1);  // the report's read
    audio_->set_device({0.2f, false});
    tick();
    EXPECT_THAT(take_events(), IsEmpty());
    tick();
    EXPECT_THAT(take_events(), ElementsAre(volume(0.2f, false)));
    // A command whose read fails is skipped, but counts as run for the report.
    audio_->fail(AudioCall::muted, 1);
    // The mute read that up needs fails, so the level stays at 0.2; the tick still reports, just
    // as it would after a command that ran.
    tick({kUp});
    EXPECT_EQ(audio_->device().level, 0.2f);
    EXPECT_THAT(take_events(), ElementsAre(volume(0.2f, false)));
}

// The events show that set() takes the keys in the order caps, num, scroll. The first tick only
// records the state.
TEST_F(Indicators, LockKeysReportChangesInOrderAfterTheFirstTick) {
    keys_->set({true, false, false});
    tick();
    EXPECT_THAT(take_events(), IsEmpty());

    keys_->set({false, true, true});
    tick();
    EXPECT_THAT(take_events(), ElementsAre(osd_lock("caps", false).dump(), osd_lock("num", true).dump(),
                                           osd_lock("scroll", true).dump()));
    // Pressed twice between two ticks: nothing changed.
    keys_->set({true, true, true});
    // Changes are found by comparing states at ticks, so two presses between ticks cancel out.
    keys_->set({false, true, true});
    tick();
    EXPECT_THAT(take_events(), IsEmpty());

    settings_["/system/lockKeys"] = false;
    keys_->set({true, true, true});
    tick();
    EXPECT_THAT(take_events(), IsEmpty());
    // While the switch was false, the keys changed to all on; on coming back, that state becomes
    // the new baseline instead of being reported, so only the later change to num is sent.
    settings_["/system/lockKeys"] = "off";  // only false turns it off, and nothing old replays
    tick();
    EXPECT_THAT(take_events(), IsEmpty());
    keys_->set({true, false, true});
    tick();
    EXPECT_THAT(take_events(), ElementsAre(osd_lock("num", false).dump()));
}

TEST_F(Indicators, TheChargerIsReportedWhenPluggedOrUnpluggedAboutEveryTwoSeconds) {
    using platform::PowerStatusData;
    // The first field is the charger and the last the percentage; the first tick reads the state
    // at once and only records it.
    power_->set(PowerStatusData{1, 0, 80});
    tick();  // the first tick looks at once and seeds
    EXPECT_EQ(power_->data().battery_life_percent, 80);
    power_->set(PowerStatusData{0, 0, 79});
    // Exactly 2 s after the first look is not enough.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_THAT(take_events(), IsEmpty());
    tick();
    EXPECT_THAT(take_events(), ElementsAre(osd_battery(79, false).dump()));

    // The percentage alone sends nothing; an unknown percentage reads as full.
    power_->set(PowerStatusData{0, 0, 40});
    clock_.advance(3s);
    tick();
    // Only the charger change is reported here, and the unknown percentage 255 is shown as 100.
    power_->set(PowerStatusData{1, 8, 255});
    clock_.advance(3s);
    tick();
    EXPECT_THAT(take_events(), ElementsAre(osd_battery(100, true).dump()));

    // A failed read or no system battery keeps the previous state.
    power_->fail("gone");
    // Neither a failed read nor a reading with the flag the test calls "no system battery"
    // replaces the stored charger state, so nothing is sent.
    clock_.advance(3s);
    tick();
    power_->fail(std::nullopt);
    power_->set(PowerStatusData{0, 0x80, 255});
    clock_.advance(3s);
    tick();
    EXPECT_THAT(take_events(), IsEmpty());

    // With the battery switch off, unplugging sends nothing; once the switch is cleared, plugging
    // in at 50 is reported as charging.
    settings_["/system/battery"] = false;
    power_->set(PowerStatusData{0, 0, 50});
    clock_.advance(3s);
    tick();
    EXPECT_THAT(take_events(), IsEmpty());
    settings_.clear();
    power_->set(PowerStatusData{1, 0, 50});
    clock_.advance(3s);
    tick();
    EXPECT_THAT(take_events(), ElementsAre(osd_battery(50, true).dump()));
}

TEST_F(Indicators, ADesktopWithoutABatteryNeverReports) {
    // The charger toggles between readings 3 s apart, but with these flags no reading ever
    // produces a report.
    for (uint8_t ac : {uint8_t{0}, uint8_t{1}, uint8_t{0}}) {
        power_->set(platform::PowerStatusData{ac, 0x80 | 0x08, 100});
        clock_.advance(3s);
        tick();
    }
    EXPECT_THAT(take_events(), IsEmpty());
}

}  // namespace
}  // namespace tavrel::system
