// The ringing detector in simulated time: the timeline of sound and silence, which sessions
// count, the settings and a missing audio device freezing the state.

#include "discord/ring/ring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_audio_sessions.hpp"

namespace tavrel::discord_ring {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudioSession;
using platform::sim::SimAudioSessions;

// The pass times (ms from the first, 250 apart) at which the value changed, with the new value,
// for a peak given by the time.
std::vector<std::string> timeline(const std::function<float(int ms)>& peak_at, int until_ms) {
    RingState state;
    bool last = false;
    std::vector<std::string> changes;
    for (int ms = 0; ms <= until_ms; ms += 250) {
        bool v = state.step(std::chrono::milliseconds(ms), peak_at(ms));
        if (v != last) changes.push_back(std::to_string(ms) + (v ? " true" : " false"));
        last = v;
    }
    return changes;
}

TEST(RingState, DecidesFromTheTimingOfTheSound) {
    struct Case {
        const char* name;
        std::function<float(int)> peak;
        std::vector<std::string> changes;
    };
    auto between = [](int from, int to) { return [=](int ms) { return ms >= from && ms < to ? 0.5f : 0.0f; }; };
    const std::vector<Case> cases = {
        // True at the first pass 2.2 s in; false at the first pass more than 1.5 s after the last sound.
        {"steady tone for 4 s", between(0, 4000), {"2250 true", "5500 false"}},
        // A pause of up to 1.5 s keeps the stretch going, so 2.2 s after its start counts even
        // when that moment falls in the pause.
        {"2 s of sound", between(0, 2000), {"2250 true", "3500 false"}},
        {"half a second of sound", between(0, 500), {}},
        {"exactly 0.01 is silence", [](int) { return 0.01f; }, {}},
        {"just above 0.01", [](int) { return 0.0101f; }, {"2250 true"}},
        // A ringtone: 1 s of sound, 1.5 s of silence, again and again.
        {"bursts with 1.5 s gaps", [](int ms) { return ms % 2500 < 1000 ? 0.3f : 0.0f; }, {"2250 true"}},
        {"short bursts with 2 s gaps", [](int ms) { return ms % 2500 < 500 ? 0.3f : 0.0f; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timeline(c.peak, 8000), c.changes);
    }
}

TEST(RingState, PassesThatDidNotHappenLeaveTheStateAsItWas) {
    RingState state;
    for (auto t = 0ms; t < 2250ms; t += 250ms) EXPECT_FALSE(state.step(t, 0.5f)) << t.count();
    EXPECT_TRUE(state.step(2250ms, 0.5f));
    // No passes for 2.3 s while the sound went on: still the same ring.
    EXPECT_TRUE(state.step(4550ms, 0.5f));
    EXPECT_TRUE(state.step(4800ms, 0.0f));
    // No passes again, and silence at the next one: the ring is over.
    EXPECT_FALSE(state.step(8000ms, 0.0f));
    EXPECT_FALSE(state.step(8250ms, 0.5f));
}

TEST(RingDetector, NamesLoudestSessionsAndSettings) {
    EXPECT_TRUE(is_discord_process("Discord.exe"));
    EXPECT_TRUE(is_discord_process("DISCORDPTB.EXE"));
    EXPECT_TRUE(is_discord_process("discord"));
    EXPECT_TRUE(is_discord_process("C:\\Users\\a\\AppData\\Local\\Discord\\app-1.0\\Discord.exe"));
    EXPECT_FALSE(is_discord_process("MyDiscord.exe"));
    EXPECT_FALSE(is_discord_process("/opt/discord/Electron"));

    SortedJson settings = {{"modules", {{"discord", true}}}};
    auto audio = std::make_shared<SimAudioSessions>();
    ManualClock clock;
    std::vector<std::string> sent;
    RingDetector detector(
        [&](std::string_view p) -> std::optional<SortedJson> {
            const SortedJson::json_pointer ptr{std::string(p)};
            if (!settings.contains(ptr)) return std::nullopt;
            return settings[ptr];
        },
        audio, clock, [&](std::string_view event, const Json& payload) { sent.push_back(std::string(event) + " " + payload.dump()); });
    auto run_for = [&](std::chrono::milliseconds d) {
        for (auto end = clock.monotonic() + d; clock.monotonic() < end;) {
            clock.advance(PASS_PERIOD);
            detector.pass();
        }
    };

    // Quiet Discord, loud other programs, and a Discord session without a meter: silence.
    audio->set_sessions({{"Discord.exe", 0.005f}, {"MyDiscord.exe", 0.9f}, {std::nullopt, 0.9f}, {"Discord", std::nullopt},
                         {"chrome", 0.8f}});
    run_for(3s);
    EXPECT_TRUE(sent.empty());
    // The loudest Discord session decides.
    audio->set_sessions({{"Discord.exe", 0.005f}, {"discordcanary", 0.2f}});
    run_for(3s);
    EXPECT_THAT(sent, testing::ElementsAre("discord-ringing true"));

    // Turned off while ringing: no false is sent, the state is frozen.
    settings["notifications"]["discordMessages"] = false;
    audio->set_sessions({});
    run_for(5s);
    EXPECT_EQ(sent.size(), 1u);
    settings["notifications"]["discordMessages"] = "no";  // only false turns it off
    run_for(2s);
    EXPECT_THAT(sent, testing::ElementsAre("discord-ringing true", "discord-ringing false"));

    // Turned off for a moment while the sound goes on: the ring neither ends nor starts again.
    sent.clear();
    audio->set_sessions({{"Discord.exe", 0.5f}});
    run_for(3s);
    EXPECT_THAT(sent, testing::ElementsAre("discord-ringing true"));
    settings["notifications"]["discordMessages"] = false;
    run_for(2300ms);
    settings["notifications"]["discordMessages"] = true;
    run_for(3s);
    EXPECT_THAT(sent, testing::ElementsAre("discord-ringing true"));
}

TEST(RingDetector, WithoutAnAudioDeviceNothingChangesAndManagersAreRenewed) {
    auto audio = std::make_shared<SimAudioSessions>();
    ManualClock clock;
    std::vector<bool> sent;
    RingDetector detector([](std::string_view p) -> std::optional<SortedJson> {
        if (p == "/modules/discord") return SortedJson(true);
        return std::nullopt;
    }, audio, clock, [&](std::string_view, const Json& payload) { sent.push_back(payload.get<bool>()); });
    auto run_for = [&](std::chrono::milliseconds d) {
        for (auto end = clock.monotonic() + d; clock.monotonic() < end;) {
            clock.advance(PASS_PERIOD);
            detector.pass();
        }
    };
    audio->set_sessions({{"Discord.exe", 0.5f}});
    audio->fail_managers(true);
    run_for(5s);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(audio->managers_made(), 0);
    audio->fail_managers(false);
    run_for(2500ms);
    EXPECT_THAT(sent, testing::ElementsAre(true));
    EXPECT_EQ(audio->managers_made(), 1);
    run_for(10s);
    EXPECT_EQ(audio->managers_made(), 2);  // one more than 10 s old: made again
    // A listing that fails counts as silence.
    audio->fail_listing(true);
    run_for(2s);
    EXPECT_THAT(sent, testing::ElementsAre(true, false));
}

}  // namespace
}  // namespace tavrel::discord_ring
