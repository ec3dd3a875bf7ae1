#include "media/media_monitor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "platform/sim/media_session.hpp"

namespace tavrel::media {
namespace {

using namespace std::chrono_literals;

using platform::MediaThumbnail;
using platform::MediaTimeline;
using platform::PlaybackStatus;
using platform::sim::MediaCall;
using platform::sim::SimMediaSessions;
using platform::sim::SimTrack;
using platform::sim::TransportCall;

constexpr int64_t kSecond = 10'000'000;  // ticks
const std::vector<uint8_t> kPng = {0x89, 'P', 'N', 'G'};

struct Event {
    std::string name;
    Json payload;
};

SimTrack song(std::string title = "Song", int64_t end = 180 * kSecond) {
    return SimTrack{std::move(title), "Artist", "Album", end,
                    MediaThumbnail{kPng, std::string("image/jpeg")}};
}

class MediaMonitorTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimMediaSessions desktop{clock};
    std::vector<Event> events;
    MediaMonitor monitor{*desktop.request_manager(),
                         [this](std::string_view name, const Json& payload) {
                             events.push_back({std::string(name), payload});
                         },
                         clock};

    // One loop pass that timed out: half a second later, a poll.
    std::vector<Event> tick(std::chrono::nanoseconds wait = kCommandWait) {
        clock.advance(wait);
        return drain([&] { monitor.poll(); });
    }
    std::vector<Event> command(MediaCommand c) {
        return drain([&] { monitor.on_command(c); });
    }
    std::vector<Event> drain(const std::function<void()>& f) {
        events.clear();
        f();
        return std::move(events);
    }
    static std::vector<std::string> names(const std::vector<Event>& es) {
        std::vector<std::string> out;
        for (const auto& e : es) out.push_back(e.name);
        return out;
    }
    static int count(const std::vector<Event>& es, std::string_view name) {
        int n = 0;
        for (const auto& e : es) n += e.name == name;
        return n;
    }
    static const Json& last_media(const std::vector<Event>& es) {
        for (auto it = es.rbegin(); it != es.rend(); ++it) {
            if (it->name == "media") return it->payload;
        }
        static const Json none = "no media event";
        return none;
    }
    int64_t now_ft() { return platform::filetime_now(clock); }
};

using Names = std::vector<std::string>;

TEST_F(MediaMonitorTest, NewTrackSendsArtThenMediaAndArtOnceMoreOnTheThirdPollAfter) {
    desktop.open_session("spotify.exe", song());
    auto first = tick();
    ASSERT_EQ(names(first), (Names{"media-art", "media"}));
    EXPECT_EQ(first[0].payload.dump(),
              R"({"key":"spotify.exe|Song|Artist","url":"data:image/jpeg;base64,iVBORw=="})");
    EXPECT_EQ(first[1].payload.dump(),
              R"({"key":"spotify.exe|Song|Artist","title":"Song","artist":"Artist",)"
              R"("album":"Album","source":"spotify.exe","playing":true,"positionMs":500.0,)"
              R"("durationMs":180000.0})");

    EXPECT_EQ(names(tick()), Names{});
    EXPECT_EQ(names(tick()), Names{});
    auto again = tick();
    ASSERT_EQ(names(again), Names{"media-art"});
    EXPECT_EQ(again[0].payload, first[0].payload);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(count(tick(), "media-art"), 0) << "poll " << i;
}

TEST_F(MediaMonitorTest, TrackChangeMidArtRestartsTheCountdownForTheNewKey) {
    desktop.open_session("player", song("One"));
    tick();
    tick();
    desktop.set_track(song("Two"));
    auto change = tick();
    ASSERT_EQ(names(change), (Names{"media-art", "media"}));
    EXPECT_EQ(change[0].payload["key"], "player|Two|Artist");
    EXPECT_EQ(change[1].payload["key"], "player|Two|Artist");

    // The first track's repeat would have come now; the second's comes two polls later.
    EXPECT_EQ(count(tick(), "media-art"), 0);
    EXPECT_EQ(count(tick(), "media-art"), 0);
    auto repeat = tick();
    ASSERT_EQ(names(repeat), Names{"media-art"});
    EXPECT_EQ(repeat[0].payload["key"], "player|Two|Artist");
}

// Each case starts from a first poll that sent "media" (track of 180 s at 30 s), then runs
// its steps; a step waits, lets the player change, polls and says whether "media" went out.
TEST_F(MediaMonitorTest, SendsOnChangeDriftOrTenSecondsOnly) {
    using namespace std::chrono;
    struct Step {
        nanoseconds wait;
        std::function<void(SimMediaSessions&, int64_t now_ft)> change;
        bool sends;
    };
    struct Case {
        std::string name;
        PlaybackStatus start;
        std::vector<Step> steps;
    };
    const auto nothing = [](SimMediaSessions&, int64_t) {};
    const auto report = [](int64_t position_ticks) {
        return [position_ticks](SimMediaSessions& d, int64_t) { d.set_position(position_ticks); };
    };
    const int64_t start = 30 * kSecond;
    const std::vector<Case> cases = {
        {"steady play, exactly 10 s", PlaybackStatus::playing, {{10s, nothing, false}}},
        {"steady play, just past 10 s", PlaybackStatus::playing,
         {{10s, nothing, false}, {1ms, nothing, true}}},
        {"steady play in half seconds", PlaybackStatus::playing,
         std::vector<Step>(20, Step{500ms, nothing, false})},
        {"pause", PlaybackStatus::playing,
         {{500ms, [](SimMediaSessions& d, int64_t) { d.set_status(PlaybackStatus::paused); }, true}}},
        {"resume", PlaybackStatus::paused,
         {{500ms, [](SimMediaSessions& d, int64_t) { d.set_status(PlaybackStatus::playing); }, true}}},
        {"jump ahead 1.4 s", PlaybackStatus::playing,
         {{500ms, report(start + 5 * kSecond / 10 + 14 * kSecond / 10), false}}},
        {"jump ahead exactly 1.5 s", PlaybackStatus::playing,
         {{500ms, report(start + 5 * kSecond / 10 + 15 * kSecond / 10), false}}},
        {"jump ahead 1.6 s", PlaybackStatus::playing,
         {{500ms, report(start + 5 * kSecond / 10 + 16 * kSecond / 10), true}}},
        {"jump back 1.6 s", PlaybackStatus::playing,
         {{500ms, report(start + 5 * kSecond / 10 - 16 * kSecond / 10), true}}},
        {"small jumps add up against what was sent", PlaybackStatus::playing,
         {{500ms, report(start + 15 * kSecond / 10), false},
          {500ms, report(start + 30 * kSecond / 10), true}}},
        {"duration changes", PlaybackStatus::playing,
         {{500ms, [](SimMediaSessions& d, int64_t ft) {
               d.set_timeline({181 * kSecond, 30 * kSecond, ft});
           }, true}}},
        {"paused: the page does not move on", PlaybackStatus::paused,
         {{5s, nothing, false}, {5s, nothing, false}, {1ms, nothing, true}}},
        {"paused: the player moves 1.6 s", PlaybackStatus::paused,
         {{500ms, report(start + 16 * kSecond / 10), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        SimMediaSessions desktop(clock);
        std::vector<std::string> sent;
        MediaMonitor monitor(*desktop.request_manager(),
                             [&](std::string_view name, const Json&) { sent.emplace_back(name); },
                             clock);
        desktop.open_session("player", song(), c.start);
        desktop.set_position(start);
        monitor.poll();
        ASSERT_EQ(std::count(sent.begin(), sent.end(), "media"), 1);
        int index = 0;
        for (const auto& step : c.steps) {
            clock.advance(step.wait);
            step.change(desktop, platform::filetime_now(clock));
            sent.clear();
            monitor.poll();
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "media"), step.sends ? 1 : 0)
                << "step " << index;
            ++index;
        }
    }
}

TEST_F(MediaMonitorTest, PositionIsExtrapolatedWhilePlayingAndCappedAtTheEnd) {
    struct Case {
        std::string name;
        PlaybackStatus status;
        int64_t end, position;
        int64_t updated_ago;  // ticks before now; 0 means LastUpdatedTime 0
        double positionMs, durationMs;
    };
    const std::vector<Case> cases = {
        {"playing, updated 2 s ago", PlaybackStatus::playing, 180 * kSecond, 10 * kSecond,
         2 * kSecond, 12000.0, 180000.0},
        {"updated in the future", PlaybackStatus::playing, 180 * kSecond, 10 * kSecond,
         -5 * kSecond, 10000.0, 180000.0},
        {"no update time", PlaybackStatus::playing, 180 * kSecond, 10 * kSecond, 0, 10000.0,
         180000.0},
        {"paused", PlaybackStatus::paused, 180 * kSecond, 10 * kSecond, 2 * kSecond, 10000.0,
         180000.0},
        {"stopped counts as not playing", PlaybackStatus::stopped, 180 * kSecond, 10 * kSecond,
         2 * kSecond, 10000.0, 180000.0},
        {"beyond the end", PlaybackStatus::playing, 11 * kSecond, 10 * kSecond, 2 * kSecond,
         11000.0, 11000.0},
        {"no end: no cap", PlaybackStatus::playing, 0, 10 * kSecond, 2 * kSecond, 12000.0, 0.0},
        {"fractions kept", PlaybackStatus::paused, 12'345'678, 1'234'567, 0, 123.4567,
         1234.5678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.open_session("player", song(), c.status);
        desktop.set_timeline({c.end, c.position, c.updated_ago ? now_ft() - c.updated_ago : 0});
        auto out = command({MediaCommand::Tag::Refresh});
        const Json& media = last_media(out);
        ASSERT_TRUE(media.is_object());
        EXPECT_DOUBLE_EQ(media["positionMs"].get<double>(), c.positionMs);
        EXPECT_DOUBLE_EQ(media["durationMs"].get<double>(), c.durationMs);
        EXPECT_EQ(media["playing"], c.status == PlaybackStatus::playing);
    }
}

// Whatever makes the media go away, the page hears one null, then silence; when it is back
// the track counts as new (art first).
TEST_F(MediaMonitorTest, MediaGoneSendsOneNullThenNothing) {
    struct Case {
        std::string name;
        std::function<void(SimMediaSessions&)> lose;
    };
    const std::vector<Case> cases = {
        {"session closed", [](SimMediaSessions& d) { d.close_session(); }},
        {"title-less track", [](SimMediaSessions& d) { d.set_track(SimTrack{"", "Artist"}); }},
        {"current session fails", [](SimMediaSessions& d) { d.fail(MediaCall::current_session); }},
        {"properties fail", [](SimMediaSessions& d) { d.fail(MediaCall::media_properties); }},
        {"source fails", [](SimMediaSessions& d) { d.fail(MediaCall::source_app_id); }},
        {"status fails", [](SimMediaSessions& d) { d.fail(MediaCall::playback_status); }},
        {"timeline fails", [](SimMediaSessions& d) { d.fail(MediaCall::timeline); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.clear_failures();
        desktop.open_session("player", song());
        ASSERT_EQ(count(tick(), "media"), 1);
        c.lose(desktop);
        auto gone = tick();
        ASSERT_EQ(names(gone), Names{"media"});
        EXPECT_TRUE(gone[0].payload.is_null());
        EXPECT_EQ(names(tick()), Names{});
        EXPECT_EQ(names(tick()), Names{});
    }
    desktop.clear_failures();
    desktop.open_session("player", song());
    EXPECT_EQ(names(tick()), (Names{"media-art", "media"}));
}

TEST_F(MediaMonitorTest, NoMediaAtAllSendsNothing) {
    EXPECT_EQ(names(tick()), Names{});
    desktop.open_session("player", SimTrack{});  // a player without metadata
    EXPECT_EQ(names(tick()), Names{});
    EXPECT_EQ(names(command({MediaCommand::Tag::Refresh})), Names{});
}

TEST_F(MediaMonitorTest, RefreshSendsEverythingAgain) {
    desktop.open_session("player", song());
    tick();
    tick();
    EXPECT_EQ(names(command({MediaCommand::Tag::Refresh})), (Names{"media-art", "media"}));
    // The countdown restarted with the forgotten art key.
    EXPECT_EQ(names(tick()), Names{});
    EXPECT_EQ(names(tick()), Names{});
    EXPECT_EQ(names(tick()), Names{"media-art"});

    // With the session gone since the last poll, Refresh gives the usual single null.
    desktop.close_session();
    auto gone = command({MediaCommand::Tag::Refresh});
    ASSERT_EQ(names(gone), Names{"media"});
    EXPECT_TRUE(gone[0].payload.is_null());
    EXPECT_EQ(names(command({MediaCommand::Tag::Refresh})), Names{});
}

TEST_F(MediaMonitorTest, TransportCommandsReachTheSessionThenPauseAndPoll) {
    using Tag = MediaCommand::Tag;
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        MediaCommand command;
        TransportCall call;
        std::function<void(const platform::sim::SimSessionState&)> check;
    };
    const std::vector<Case> cases = {
        {{Tag::TogglePlayPause}, {MediaCall::toggle_play_pause},
         [](const auto& s) { EXPECT_EQ(s.status, PlaybackStatus::paused); }},
        {{Tag::Next}, {MediaCall::skip_next},
         [](const auto& s) { EXPECT_EQ(s.track().title, "Two"); }},
        {{Tag::Previous}, {MediaCall::skip_previous},
         [](const auto& s) { EXPECT_EQ(s.position_ticks, 0); }},
        {{Tag::Seek, 12345}, {MediaCall::change_playback_position, 123'450'000},
         [](const auto& s) { EXPECT_EQ(s.position_ticks, 123'450'000); }},
        {{Tag::Seek, 1e300}, {MediaCall::change_playback_position, max}, nullptr},
        {{Tag::Seek, std::nan("")}, {MediaCall::change_playback_position, 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::sim::media_call_name(c.call.call)) + " " +
                     std::to_string(c.command.positionMs));
        desktop.open_session("player", {song("One"), song("Two")});
        desktop.set_position(40 * kSecond);
        tick();
        desktop.clear_transport_calls();
        const auto before = clock.monotonic();
        auto out = command(c.command);
        EXPECT_EQ(clock.monotonic() - before, kCommandPause);
        EXPECT_EQ(desktop.transport_calls(), std::vector<TransportCall>{c.call});
        if (c.check) c.check(*desktop.session());
        // The poll after the pause shows what the player did.
        EXPECT_EQ(count(out, "media"), 1);
    }
}

TEST_F(MediaMonitorTest, FailedCommandChangesNothingButStillPauses) {
    desktop.open_session("player", song());
    tick();
    desktop.fail(MediaCall::toggle_play_pause, 1);
    const auto state = desktop.session();
    const auto before = clock.monotonic();
    auto out = command({MediaCommand::Tag::TogglePlayPause});
    EXPECT_EQ(clock.monotonic() - before, kCommandPause);
    EXPECT_EQ(desktop.transport_calls(),
              (std::vector<TransportCall>{{MediaCall::toggle_play_pause, 0, false}}));
    EXPECT_EQ(desktop.session()->status, state->status);
    EXPECT_EQ(desktop.session()->position_ticks, state->position_ticks);
    EXPECT_EQ(names(out), Names{});
}

TEST_F(MediaMonitorTest, CommandWithoutSessionIsDroppedWithoutPause) {
    for (auto failing : {false, true}) {
        if (failing) {
            desktop.open_session("player", song());
            desktop.fail(MediaCall::current_session, 1);
        }
        const auto before = clock.monotonic();
        auto out = command({MediaCommand::Tag::Next});
        EXPECT_EQ(clock.monotonic(), before);
        EXPECT_TRUE(desktop.transport_calls().empty());
        // The poll right after still runs: it finds the session once the failure is spent.
        EXPECT_EQ(count(out, "media"), failing ? 1 : 0);
    }
}

TEST_F(MediaMonitorTest, ArtNeedsAReadableThumbnail) {
    struct Case {
        std::string name;
        std::optional<MediaThumbnail> thumbnail;
        bool fails;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"typed", MediaThumbnail{kPng, std::string("image/webp")}, false,
         "data:image/webp;base64,iVBORw=="},
        {"empty type", MediaThumbnail{kPng, std::string()}, false,
         "data:image/png;base64,iVBORw=="},
        {"unreadable type", MediaThumbnail{kPng, std::nullopt}, false, std::nullopt},
        {"no thumbnail", std::nullopt, false, std::nullopt},
        {"thumbnail read fails", MediaThumbnail{kPng, std::string("image/png")}, true,
         std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.clear_failures();
        SimTrack track = song("Track " + std::to_string(n++));
        track.thumbnail = c.thumbnail;
        desktop.open_session("player", track);
        if (c.fails) desktop.fail(MediaCall::thumbnail);
        auto out = tick();
        if (c.url) {
            ASSERT_EQ(names(out), (Names{"media-art", "media"}));
            EXPECT_EQ(out[0].payload["url"], *c.url);
        } else {
            EXPECT_EQ(names(out), Names{"media"});
        }
    }
}

TEST_F(MediaMonitorTest, RefusedEmitsAreDropped) {
    int attempts = 0;
    MediaMonitor refused(*desktop.request_manager(),
                         [&](std::string_view, const Json&) {
                             ++attempts;
                             throw std::runtime_error("no web view");
                         },
                         clock);
    desktop.open_session("player", song());
    EXPECT_NO_THROW(refused.poll());
    EXPECT_EQ(attempts, 2);
}

TEST_F(MediaMonitorTest, TextFromThePlayerIsValidUtf8InThePayload) {
    desktop.open_session("caf\xE9.exe", SimTrack{"Ni\xF1o", "\xC3", "", 0, std::nullopt});
    auto out = tick();
    const Json& media = last_media(out);
    ASSERT_TRUE(media.is_object());
    EXPECT_EQ(media["title"], "Ni\xEF\xBF\xBDo");
    EXPECT_EQ(media["key"], "caf\xEF\xBF\xBD.exe|Ni\xEF\xBF\xBDo|\xEF\xBF\xBD");
    EXPECT_NO_THROW((void)media.dump());
}

// The thread body itself, run on the test thread: the manager comes after two refusals, the
// queued commands are served in order, and the loop ends once the sender is gone.
TEST(MediaThread, ServesQueuedCommandsThenEndsWhenTheChannelCloses) {
    ManualClock clock;
    auto desktop = std::make_shared<SimMediaSessions>(clock);
    desktop->fail(MediaCall::request_manager, 2);
    desktop->open_session("player", song());
    auto [tx, rx] = make_channel<MediaCommand>();
    ASSERT_TRUE(tx.send({MediaCommand::Tag::Seek, 5000}));
    ASSERT_TRUE(tx.send({MediaCommand::Tag::Refresh}));
    { auto gone = std::move(tx); }

    std::vector<std::string> sent;
    media_thread(desktop, std::move(rx),
                 [&](std::string_view name, const Json&) { sent.emplace_back(name); }, clock);

    EXPECT_EQ(clock.monotonic(), std::chrono::steady_clock::duration(2 * kManagerRetry +
                                                                     kCommandPause));
    EXPECT_EQ(desktop->transport_calls(),
              (std::vector<TransportCall>{{MediaCall::change_playback_position, 50'000'000}}));
    EXPECT_EQ(sent, (Names{"media-art", "media", "media-art", "media"}));
}

}  // namespace
}  // namespace tavrel::media
