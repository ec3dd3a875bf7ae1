/*
 * Drives the simulated media sessions with a manual clock. SimMediaSessions hands out a manager
 * whose current_session follows the most recently opened session, and scripted failures make
 * chosen calls fail, either a set number of times or until cleared. Each session plays a track
 * list whose position is derived from the clock.
 */
#include "platform/sim/media_session.hpp"

#include <gtest/gtest.h>

namespace tavrel::platform::sim {
namespace {

using namespace std::chrono_literals;
// Timeline values are 100-nanosecond ticks, as FILETIME uses, so one second is ten million.
constexpr int64_t kSecond = 10'000'000;

TEST(SimMediaSessions, ScriptedFailuresRunOutAndOldSessionsGoStale) {
    ManualClock clock;
    SimMediaSessions desktop(clock);
    // The next two request_manager calls fail; the third succeeds because the count has run out.
    desktop.fail(MediaCall::request_manager, 2);
    EXPECT_FALSE(desktop.request_manager().ok());
    EXPECT_FALSE(desktop.request_manager().ok());
    auto manager = desktop.request_manager();
    ASSERT_TRUE(manager.ok());

    // With no session open, current_session succeeds but yields null.
    auto none = (*manager)->current_session();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr);

    desktop.open_session("a.exe", SimTrack{"One"});
    auto first = *(*manager)->current_session();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->media_properties()->title, "One");

    desktop.open_session("b.exe", SimTrack{"Two"});
    // Opening a newer session makes the old handle stale, so its calls fail.
    EXPECT_FALSE(first->media_properties().ok());
    EXPECT_FALSE(first->skip_next().ok());
    auto second = *(*manager)->current_session();
    EXPECT_EQ(*second->source_app_id(), "b.exe");
    // The failed skip_next on the stale handle is still recorded as a transport call.
    EXPECT_EQ(desktop.transport_calls(),
              (std::vector<TransportCall>{{MediaCall::skip_next, 0, false}}));

    // Without a count, the failure persists until clear_failures, as the two failing calls show.
    desktop.fail(MediaCall::timeline);
    EXPECT_FALSE(second->timeline().ok());
    EXPECT_FALSE(second->timeline().ok());
    desktop.clear_failures();
    EXPECT_TRUE(second->timeline().ok());
}

TEST(SimMediaSessions, BehavesAsASimplePlayer) {
    ManualClock clock;
    SimMediaSessions desktop(clock);
    // Two tracks, 100 s and 5 s long; the first starts playing at the clock's current time.
    desktop.open_session("player", {SimTrack{"One", "", "", 100 * kSecond},
                                    SimTrack{"Two", "", "", 5 * kSecond}});
    auto session = *(*desktop.request_manager())->current_session();

    // Paused after 3 s of play: the timeline holds where it stopped.
    clock.advance(3s);
    ASSERT_TRUE(session->toggle_play_pause().ok());
    clock.advance(10s);
    auto paused = *session->timeline();
    EXPECT_EQ(*session->playback_status(), PlaybackStatus::paused);
    EXPECT_EQ(paused.position_ticks, 3 * kSecond);
    // last_updated is the moment of the pause, 10 s before now, not the time of the query.
    EXPECT_EQ(paused.last_updated_filetime, filetime_now(clock) - 10 * kSecond);

    ASSERT_TRUE(session->change_playback_position(500 * kSecond).ok());
    EXPECT_EQ(session->timeline()->position_ticks, 100 * kSecond);  // clamped to the end

    ASSERT_TRUE(session->skip_next().ok());
    ASSERT_TRUE(session->skip_next().ok());  // no further track: stays on the last
    EXPECT_EQ(session->media_properties()->title, "Two");
    EXPECT_EQ(session->timeline()->end_ticks, 5 * kSecond);
    ASSERT_TRUE(session->skip_previous().ok());
    EXPECT_EQ(session->media_properties()->title, "One");
    // A track reached by skipping starts from position 0.
    EXPECT_EQ(session->timeline()->position_ticks, 0);
}

}  // namespace
}  // namespace tavrel::platform::sim
