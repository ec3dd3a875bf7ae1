/*
 * Tests the MPRIS helpers first as plain functions: which player is current, the source id, art
 * loading and image sniffing. Then, on a dbus-daemon of its own, it checks fake players against
 * the session manager and the media monitor. Those tests cover the events a poll emits and the
 * transport calls a command sends. They also cover how the current player follows status and
 * change order, arrivals, departures and reuse of a bus name, position extrapolation on the manual
 * clock, a player that never answers, and a bus that cannot be reached. Signals arrive
 * asynchronously, so waits poll in real time while the manual clock stays still.
 */
#include "platform/linux/mpris_sessions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_monitor.hpp"
#include "support/child_process.hpp"
#include "support/fake_mpris_player.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeMprisPlayer;
using test::FakeMprisState;

// Each case gives an index into players: a playing status wins over any change time, then the
// largest changed_at, then the bus name that sorts first. So in the tie, "a" at index 1 is chosen.
TEST(MprisChoice, PlayingThenLatestChangeThenBusName) {
    struct Case {
        const char* name;
        std::vector<MprisPlayerView> players;
        std::map<std::string, uint64_t> changed_at;
        std::optional<size_t> expected;
    };
    // Builds a view from a bus name and a status, with the third field left empty.
    auto p = [](const char* bus, const char* status) { return MprisPlayerView{bus, status, ""}; };
    const std::vector<Case> cases = {
        {"none", {}, {}, std::nullopt},
        {"the playing one beats a later change", {p("a", "Paused"), p("b", "Playing")}, {{"a", 9}, {"b", 1}}, 1},
        {"without one playing, the latest change", {p("a", "Paused"), p("b", "Stopped")}, {{"a", 2}, {"b", 5}}, 1},
        {"a tie goes to the first bus name", {p("b", "Paused"), p("a", "Paused")}, {{"a", 3}, {"b", 3}}, 1},
        {"two playing: the latest change", {p("a", "Playing"), p("b", "Playing")}, {{"a", 4}, {"b", 2}}, 0},
    };
    // The case name goes into the failure message, so a failing row can be told apart.
    for (const auto& c : cases) EXPECT_EQ(choose_mpris_player(c.players, c.changed_at), c.expected) << c.name;
}

// A non-empty second argument is the id. Otherwise the id is the bus name after its MediaPlayer2
// prefix, with any ".instance…" suffix dropped, for instance "…chromium.instance4211" gives
// "chromium".
TEST(MprisSourceId, DesktopEntryElseBusNameWithoutInstance) {
    EXPECT_EQ(mpris_source_id("org.mpris.MediaPlayer2.spotify", ""), "spotify");
    EXPECT_EQ(mpris_source_id("org.mpris.MediaPlayer2.chromium.instance4211", ""), "chromium");
    EXPECT_EQ(mpris_source_id("org.mpris.MediaPlayer2.vlc", "vlc"), "vlc");
    EXPECT_EQ(mpris_source_id("org.mpris.MediaPlayer2.firefox.instance_1_2", "firefox"), "firefox");
}

TEST(MprisArt, FileAndHttpsAreReadAnyOtherSchemeIsNoArt) {
    test::TempDir dir;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
    // The space in the file name is written as %20 in the URL below, so the file URL must be
    // percent-decoded before the read.
    const auto path = dir.path() / "cover art.png";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    std::vector<std::string> fetched;
    // Records each URL it is handed and returns nothing for URLs ending in "missing"; the check at
    // the end shows which schemes ever reach it.
    ArtFetchFn fetch = [&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
        fetched.push_back(url);
        if (url.ends_with("missing")) return std::nullopt;
        return std::vector<uint8_t>{0xff, 0xd8, 0xff, 0xe0};
    };

    // A file URL is read from disk and never passes through fetch.
    auto from_file = load_mpris_art("file://" + dir.path().string() + "/cover%20art.png", fetch);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->bytes, png);
    EXPECT_EQ(from_file->content_type, "image/png");

    auto from_web = load_mpris_art("https://i.example/cover.jpg", fetch);
    ASSERT_TRUE(from_web);
    EXPECT_EQ(from_web->content_type, "image/jpeg");

    // Only https and an existing file give art: a failed fetch, plain http, data URLs and absent
    // files all give none.
    EXPECT_FALSE(load_mpris_art("https://i.example/missing", fetch));
    EXPECT_FALSE(load_mpris_art("http://i.example/cover.jpg", fetch));
    EXPECT_FALSE(load_mpris_art("data:image/png;base64,AAAA", fetch));
    EXPECT_FALSE(load_mpris_art("file:///no/such/file.png", fetch));
    // Just the two https URLs were fetched, so http and data were refused before any fetch.
    EXPECT_EQ(fetched, (std::vector<std::string>{"https://i.example/cover.jpg", "https://i.example/missing"}));

    // Beyond the cap is no art rather than a huge payload.
    std::vector<uint8_t> big(kMaxArtBytes + 1, 0);
    ArtFetchFn big_fetch = [&](const std::string&) { return std::optional<std::vector<uint8_t>>(big); };
    // One byte over kMaxArtBytes is enough to be refused.
    EXPECT_FALSE(load_mpris_art("https://i.example/big", big_fetch));

    EXPECT_EQ(sniff_image_type({'G', 'I', 'F', '8', '9', 'a'}), "image/gif");
    EXPECT_EQ(sniff_image_type({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}), "image/webp");
    // Text that merely starts like SVG is not recognised and gives an empty type.
    EXPECT_EQ(sniff_image_type({'<', 's', 'v', 'g'}), "");
}

// A bus of the test's own, so no player of the machine takes part.
class PrivateBus {
public:
    // The daemon prints its address on stdout (--print-address=1) and the constructor reads that
    // first line. A constructor cannot use ASSERT, so a missing line aborts instead.
    PrivateBus()
        : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                   "--address=unix:path=" + (dir_.path() / "bus").string()},
                  {}) {
        auto line = daemon_.read_line(10s);
        if (!line) std::abort();
        address_ = *line;
    }
    // Members are destroyed after this body, in reverse order, so the daemon is stopped before
    // dir_ and its socket are removed.
    ~PrivateBus() { daemon_.kill(SIGTERM); }
    const std::string& address() const { return address_; }

private:
    // Declared before daemon_ because members are initialised in declaration order and daemon_'s
    // arguments use this path.
    test::TempDir dir_;
    test::ChildProcess daemon_;
    std::string address_;
};

struct Event {
    std::string name;
    Json payload;
};

class MprisBusTest : public ::testing::Test {
protected:
    // Order matters: the bus must exist before the manager connects to its address, and the
    // manager before the monitor takes it.
    PrivateBus bus;
    ManualClock clock;
    std::vector<Event> events;
    std::shared_ptr<MediaSessionManager> manager =
        *MprisSessions(bus.address(), nullptr, clock).request_manager();
    // Every event the monitor emits is kept in order with its name and payload.
    media::MediaMonitor monitor{manager,
                                [this](std::string_view name, const Json& payload) {
                                    events.push_back({std::string(name), payload});
                                },
                                clock};

    // Length 180 s and position 42.5 s, in microseconds; these give the 180000.0 and 42500.0 ms
    // expected below.
    static FakeMprisState song(std::string title, std::string status = "Playing") {
        FakeMprisState s;
        s.status = std::move(status);
        s.title = std::move(title);
        s.artists = {"Ada", "Bo"};
        s.album = "Album";
        s.length_us = 180'000'000;
        s.position_us = 42'500'000;
        return s;
    }
    std::string current_title() {
        auto session = manager->current_session();
        // Both an absent result and a null session count as no player.
        if (!session || !*session) return "";
        return (*session)->media_properties()->title;
    }
    // The current session's title, play state and position (ms); a poll each.
    struct Seen {
        std::string title;
        PlaybackStatus status = PlaybackStatus::closed;
        // -1 marks that there was no session; a real reading is never negative.
        double position_ms = -1;
        bool operator==(const Seen&) const = default;
    };
    Seen seen() {
        auto session = manager->current_session();
        if (!session || !*session) return {};
        return {(*session)->media_properties()->title, *(*session)->playback_status(),
                static_cast<double>((*session)->timeline()->position_ticks) / static_cast<double>(kTicksPerMs)};
    }
    // A player's signals reach the manager in their own time: poll until `done` holds (each
    // call of it polls), for at most ten seconds of real time; the manual clock stands still.
    template <class F>
    static bool eventually(F&& done) {
        // Steady-clock time, since the manual clock given to the monitor only moves when a test
        // advances it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST_F(MprisBusTest, TrackStatusAndPositionReachTheMediaEvents) {
    test::TempDir dir;
    const auto art = dir.path() / "art.png";
    { std::ofstream(art, std::ios::binary) << "\x89PNG\r\n\x1a\nxyz"; }
    auto state = song("Song");
    state.art_url = "file://" + art.string();
    // The ".instance77" suffix is dropped, which gives the source "fakeplayer" and the key prefix.
    FakeMprisPlayer player(bus.address(), "fakeplayer.instance77", state);

    monitor.poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "media-art");
    // The key joins source, title and the artists (joined with ", ") with '|'.
    EXPECT_EQ(events[0].payload["key"], "fakeplayer|Song|Ada, Bo");
    EXPECT_EQ(events[0].payload["url"], "data:image/png;base64,iVBORw0KGgp4eXo=");
    EXPECT_EQ(events[1].name, "media");
    EXPECT_EQ(events[1].payload.dump(),
              R"({"key":"fakeplayer|Song|Ada, Bo","title":"Song","artist":"Ada, Bo","album":"Album",)"
              R"("source":"fakeplayer","playing":true,"positionMs":42500.0,"durationMs":180000.0})");

    // A pause is reported at the first poll after its signal; the position is read again.
    state.status = "Paused";
    state.position_us = 50'000'000;
    player.set(state);
    events.clear();
    clock.advance(500ms);
    ASSERT_TRUE(eventually([&] {
        monitor.poll();
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["playing"], false);
    // 50000 rather than 42500 plus the 500 ms advance: the pause made the position be read again.
    EXPECT_EQ(events[0].payload["positionMs"], 50000.0);
}

TEST_F(MprisBusTest, TransportCommandsReachThePlayer) {
    FakeMprisPlayer player(bus.address(), "fakeplayer", song("Song"));
    monitor.poll();
    using Tag = media::MediaCommand::Tag;
    for (auto tag : {Tag::TogglePlayPause, Tag::Next, Tag::Previous}) monitor.on_command(media::MediaCommand{tag, 0});
    monitor.on_command(media::MediaCommand{Tag::Seek, 5000.0});
    // The seek of 5000 ms is sent as an absolute SetPosition with the track id, in microseconds:
    // 5000 × 1000 = 5000000.
    EXPECT_EQ(player.calls(), (std::vector<std::string>{"PlayPause", "Next", "Previous",
                                                        "SetPosition /org/tavrel/track/1 5000000"}));

    // Without a track id a seek moves by the difference from where the player says it is.
    player.quit();
    auto state = song("Song");
    state.track_id.clear();
    state.position_us = 8'000'000;
    FakeMprisPlayer untracked(bus.address(), "untracked", state);
    ASSERT_TRUE(eventually([&] { return current_title() == "Song"; }));
    monitor.on_command(media::MediaCommand{Tag::Seek, 3000.0});
    // With the player at 8 s and a target of 3 s, the relative Seek is 3000000 − 8000000 =
    // −5000000 µs.
    EXPECT_EQ(untracked.calls(), (std::vector<std::string>{"Seek -5000000"}));
}

TEST_F(MprisBusTest, ThePlayingPlayerIsCurrentAndOneThatLeavesEndsTheSession) {
    // "aaa" sorts first, but the playing "bbb" must still be current.
    FakeMprisPlayer paused(bus.address(), "aaa", song("Paused song", "Paused"));
    FakeMprisPlayer playing(bus.address(), "bbb", song("Playing song"));
    EXPECT_EQ(current_title(), "Playing song");

    // Nothing plays: the one that changed last.
    auto state = playing.state();
    state.status = "Paused";
    playing.set(state);
    // Waiting for the pause to be seen first means the title check that follows tests the tie
    // rule, not a stale status.
    EXPECT_TRUE(eventually([&] { return seen().status == PlaybackStatus::paused; }));
    EXPECT_EQ(current_title(), "Playing song");
    auto other = paused.state();
    other.title = "Next song";
    paused.set(other);
    // With both paused, the player that changed last becomes current.
    EXPECT_TRUE(eventually([&] { return current_title() == "Next song"; }));

    // This poll reports the session, so the later null payload is a real end of the session rather
    // than a first report.
    monitor.poll();
    paused.quit();
    playing.quit();
    events.clear();
    clock.advance(500ms);
    // The two leave in their own order: the other may show for a poll in between.
    ASSERT_TRUE(eventually([&] {
        monitor.poll();
        return !events.empty() && events.back().payload.is_null();
    }));
    const size_t sent = events.size();
    clock.advance(500ms);
    monitor.poll();
    // Once the end has been sent, another poll repeats nothing.
    EXPECT_EQ(events.size(), sent);
    EXPECT_EQ(events.back().name, "media");
}

TEST_F(MprisBusTest, PlayersThatComeGoOrChangeHandsAreFollowed) {
    EXPECT_EQ(current_title(), "");
    {
        FakeMprisPlayer early(bus.address(), "later", song("First"));
        ASSERT_TRUE(eventually([&] { return current_title() == "First"; }));
        early.quit();
        // The same name in new hands: nothing of the old player holds, its position neither.
        auto state = song("Second", "Paused");
        state.position_us = 7'000'000;
        // The same bus name taken again must show only the new state: paused at 7 s, not the old
        // position moved on.
        FakeMprisPlayer again(bus.address(), "later", state);
        ASSERT_TRUE(eventually([&] { return current_title() == "Second"; }));
        EXPECT_EQ(seen(), (Seen{"Second", PlaybackStatus::paused, 7000.0}));
    }
    // Leaving the scope ends both players, and with them the current session.
    EXPECT_TRUE(eventually([&] { return current_title().empty(); }));
}

TEST_F(MprisBusTest, ThePositionMovesOnUnsignalledAndIsReadAgainAfterASeekOrAPause) {
    FakeMprisPlayer player(bus.address(), "pos", song("Song"));
    EXPECT_EQ(seen(), (Seen{"Song", PlaybackStatus::playing, 42500.0}));

    // Players never signal a moving position: it is the last one read, moved on while playing.
    // A silent jump is not seen, as no poll asks the player.
    auto state = player.state();
    state.position_us = 100'000'000;
    player.set(state);
    clock.advance(10s);
    // 42.5 s plus 10 s on the manual clock while playing is 52.5 s; the 100 s set without a signal
    // stays unseen.
    EXPECT_EQ(seen().position_ms, 52500.0);

    player.seek(20'000'000);
    // A seek signals, so the position is read again as 20 s and then moves on to 25 s after 5 s.
    ASSERT_TRUE(eventually([&] { return seen().position_ms == 20000.0; }));
    clock.advance(5s);
    EXPECT_EQ(seen().position_ms, 25000.0);

    state = player.state();
    state.status = "Paused";
    state.position_us = 26'000'000;
    player.set(state);
    ASSERT_TRUE(eventually([&] { return seen().status == PlaybackStatus::paused; }));
    clock.advance(5s);
    // Paused: the 26 s read at the pause holds while the clock moves 5 s.
    EXPECT_EQ(seen(), (Seen{"Song", PlaybackStatus::paused, 26000.0}));
}

TEST_F(MprisBusTest, APlayerThatNeverAnswersCostsOnlyItsTimeOut) {
    auto stuck_state = song("Stuck");
    stuck_state.hang = true;
    // "aaa" sorts before "bbb", so the hanging player is asked about too and must not hold up the
    // answer.
    FakeMprisPlayer stuck(bus.address(), "aaa", stuck_state);
    FakeMprisPlayer good(bus.address(), "bbb", song("Good", "Paused"));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(current_title(), "Good");
    // Well above the one call's limit (a busy machine may add seconds), far below the stall of
    // a call without one: D-Bus's own 25 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kMprisCallTimeout * 25);
}

TEST(MprisSessions, NoBusIsNoSession) {
    ManualClock clock;
    // An unreachable bus still gives a manager; its current session is present but null.
    auto manager = *MprisSessions("unix:path=/nonexistent/tavrel-bus", nullptr, clock).request_manager();
    auto session = manager->current_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, nullptr);
}

}  // namespace
}  // namespace tavrel::platform
