/*
 * Drives the headless media controls: add_media_controls registers named controls on a
 * ControlRegistry, and each takes JSON arguments and scripts a shared SimMediaSessions that runs
 * on the fixture's ManualClock. The fixture's run turns an unknown control name into an error.
 * Each test sets session state through controls such as media-open, then reads it back both from
 * the controls' JSON answers and through the session manager interface returned by
 * request_manager.
 */
#include "shell/headless/media_controls.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"

namespace tavrel::shell::headless {
namespace {

using platform::PlaybackStatus;
using platform::sim::MediaCall;
using platform::sim::SimMediaSessions;

class MediaControlsTest : public ::testing::Test {
protected:
    // sessions is built from clock, which works only because clock is declared first and members
    // initialize in declaration order.
    MediaControlsTest() : sessions(std::make_shared<SimMediaSessions>(clock)) {
        add_media_controls(registry, sessions);
    }

    Result<Json> run(std::string_view name, const Json& args) {
        auto answer = registry.run(name, args);
        // registry.run gives an empty result only for an unknown name; otherwise its Result is
        // passed on as it is.
        if (!answer) return error("no such control");
        return std::move(*answer);
    }

    ManualClock clock;
    std::shared_ptr<SimMediaSessions> sessions;
    ControlRegistry registry;
};

TEST_F(MediaControlsTest, ScriptsTheSessionThatTheLoopReads) {
    auto opened = run("media-open", Json::parse(R"({"source":"Spotify.exe","status":"paused","tracks":[
        {"title":"One","artist":"A","album":"X","durationMs":180000,"art":{"data":"iVBORw==","type":"image/png"}},
        {"title":"Two"}]})"));
    ASSERT_TRUE(opened) << opened.error();
    // The second track is counted but not shown; durationMs 180000 comes back as 180000.0, and art
    // reports its decoded byte count, 4, instead of its text.
    EXPECT_EQ(*opened, Json::parse(R"({"source":"Spotify.exe","status":"paused","index":0,"tracks":2,
        "positionMs":0.0,"durationMs":180000.0,
        "track":{"title":"One","artist":"A","album":"X","art":{"bytes":4,"type":"image/png"}}})"));

    auto manager = sessions->request_manager();
    auto session = (*manager)->current_session();
    auto thumbnail = (*session)->thumbnail();
    ASSERT_TRUE(thumbnail && thumbnail->has_value());
    EXPECT_EQ((*thumbnail)->bytes, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
    // 180000 ms becomes 1,800,000,000 ticks, which is 10,000 ticks per millisecond.
    EXPECT_EQ((*(*session)->timeline()).end_ticks, 1'800'000'000);

    // Absent type is an empty one; a null type cannot be read; null data is no thumbnail.
    ASSERT_TRUE(run("media-art", Json::parse(R"({"data":"iVBORw=="})")));
    EXPECT_EQ(*(*(*session)->thumbnail())->content_type, "");
    ASSERT_TRUE(run("media-art", Json::parse(R"({"data":"iVBORw==","type":null})")));
    EXPECT_FALSE((*(*session)->thumbnail())->content_type.has_value());
    ASSERT_TRUE(run("media-art", Json::parse(R"({"data":null})")));
    EXPECT_FALSE((*(*session)->thumbnail()).has_value());

    auto moved = run("media-playback", Json::parse(R"({"status":"playing","positionMs":1234.5,"source":"vlc"})"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["status"], "playing");
    EXPECT_EQ((*moved)["source"], "vlc");
    // At the same rate 1234.5 ms becomes 12,345,000 ticks.
    EXPECT_EQ((*(*session)->timeline()).position_ticks, 12'345'000);

    ASSERT_TRUE(run("media-track", Json::parse(R"({"title":"Three","artist":"B","durationMs":60000})")));
    EXPECT_EQ((*(*session)->media_properties()).title, "Three");
    EXPECT_EQ((*(*session)->timeline()).end_ticks, 600'000'000);

    ASSERT_TRUE(run("media-close", Json::object()));
    // After close, media-state answers null and the manager has no current session.
    EXPECT_EQ(*run("media-state", Json::object()), Json(nullptr));
    EXPECT_EQ(*(*manager)->current_session(), nullptr);
}

TEST_F(MediaControlsTest, FailuresAndTheRecordOfTransportCalls) {
    ASSERT_TRUE(run("media-open", Json::parse(R"({"source":"p","title":"T","durationMs":10000})")));
    auto session = *(*sessions->request_manager())->current_session();

    // times 1 makes only the next skip_next fail; the call after it succeeds.
    ASSERT_TRUE(run("media-fail", Json::parse(R"({"call":"skip_next","times":1})")));
    EXPECT_FALSE(session->skip_next());
    EXPECT_TRUE(session->skip_next());
    EXPECT_TRUE(session->change_playback_position(25'000'000));

    // Without times the failure stays until a null call clears it.
    ASSERT_TRUE(run("media-fail", Json::parse(R"({"call":"timeline"})")));
    EXPECT_FALSE(session->timeline());
    EXPECT_FALSE(session->timeline());
    ASSERT_TRUE(run("media-fail", Json::parse(R"({"call":null})")));
    EXPECT_TRUE(session->timeline());

    // The log holds skip_next and change_playback_position with their outcomes but no timeline
    // reads; 25,000,000 ticks shows as 2500.0 ms, and clear empties the log after reading, so the
    // next read is an empty list.
    auto calls = run("media-calls", Json::parse(R"({"clear":true})"));
    EXPECT_EQ(*calls, Json::parse(R"([{"call":"skip_next","ok":false},{"call":"skip_next","ok":true},
        {"call":"change_playback_position","ok":true,"positionMs":2500.0}])"));
    EXPECT_EQ(*run("media-calls", Json::object()), Json::array());
}

TEST_F(MediaControlsTest, MalformedLinesAreRefusedAndChangeNothing) {
    ASSERT_TRUE(run("media-open", Json::parse(R"({"source":"p","title":"T","status":"paused"})")));
    // The state before the bad calls; every refusal must leave it unchanged.
    const Json before = media_state_json(*sessions);
    const struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"media-open", R"({"tracks":[]})", "tracks must be a list of at least one track"},
        {"media-open", R"({"title":7})", "title must be a text"},
        {"media-track", R"({"durationMs":-1})", "durationMs must be a finite number of at least 0"},
        {"media-track", R"({"durationMs":"1"})", "durationMs must be a number"},
        {"media-art", R"({"data":"not base64!"})", "data must be standard padded base64"},
        {"media-art", R"({"data":"iVBORw==","type":3})", "type must be a text or null"},
        // The valid status is not applied when the position is bad.
        {"media-playback", R"({"status":"playing","positionMs":null})", "positionMs must be a number"},
        {"media-playback", R"({"status":"Playing"})",
         "status must be one of closed, opened, changing, stopped, playing, paused"},
        {"media-fail", R"({"call":"nope"})", "no media call is named nope"},
        {"media-fail", R"({"call":"timeline","times":-2})", "times must be a count"},
    };
    for (const auto& c : cases) {
        auto answer = run(c.name, Json::parse(c.args));
        ASSERT_FALSE(answer) << c.name << " " << c.args;
        EXPECT_EQ(answer.error(), c.error) << c.name << " " << c.args;
    }
    EXPECT_EQ(media_state_json(*sessions), before);
    // The refused media-fail calls set no failure, so timeline still succeeds.
    EXPECT_TRUE((*(*sessions->request_manager())->current_session())->timeline());

    ASSERT_TRUE(run("media-close", Json::object()));
    // With no session open, a control that needs one is refused.
    auto without = run("media-track", Json::parse(R"({"title":"T"})"));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "no media session is open");
}

}  // namespace
}  // namespace tavrel::shell::headless
