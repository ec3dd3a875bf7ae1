#pragma once
// A media player on a D-Bus bus, as the desktop's players publish themselves: it owns
// org.mpris.MediaPlayer2.NAME, answers the player's properties from a state the test sets, and
// records every transport call it receives. It runs its own GLib loop on a thread of its own.
// `hang` makes it take calls and never answer them, as a stuck player would.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

struct FakeMprisState {
    std::string status = "Playing";  // PlaybackStatus
    std::string track_id = "/org/tavrel/track/1";
    std::string title;
    std::vector<std::string> artists;
    std::string album;
    std::string art_url;
    int64_t length_us = 0;
    int64_t position_us = 0;
    std::string desktop_entry;
    bool hang = false;
};

class FakeMprisPlayer {
public:
    // Connects to the bus at `address` and owns org.mpris.MediaPlayer2.`name`; blocks until the
    // name is owned. Aborts the test program when it cannot.
    FakeMprisPlayer(const std::string& address, const std::string& name, FakeMprisState state);
    ~FakeMprisPlayer();
    FakeMprisPlayer(const FakeMprisPlayer&) = delete;
    FakeMprisPlayer& operator=(const FakeMprisPlayer&) = delete;

    // Takes the new state and, as a player does, signals a change of its play state or track
    // (PropertiesChanged); a new position alone is not signalled.
    void set(const FakeMprisState& state);
    // Jumps to `position_us` and says so (Seeked).
    void seek(int64_t position_us);
    FakeMprisState state() const;
    // Transport calls in order: "PlayPause", "Next", "Previous", "SetPosition <id> <us>", "Seek <us>".
    std::vector<std::string> calls() const;
    // Leaves the bus, as a player does when it quits.
    void quit();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::test
