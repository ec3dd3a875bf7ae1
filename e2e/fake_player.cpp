// A media player on the session bus for the window tests: publishes one playing track under
// org.mpris.MediaPlayer2.NAME on $DBUS_SESSION_BUS_ADDRESS, says "ready", and stays until its
// standard input closes.
//
//   tavrel-fake-player NAME TITLE ARTIST

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fake_mpris_player.hpp"

int main(int argc, char** argv) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (argc != 4 || !address) {
        std::fprintf(stderr, "usage: DBUS_SESSION_BUS_ADDRESS=... tavrel-fake-player NAME TITLE ARTIST\n");
        return 2;
    }
    tavrel::test::FakeMprisState state;
    state.title = argv[2];
    state.artists = {argv[3]};
    state.album = "Album";
    state.length_us = 240'000'000;
    state.position_us = 30'000'000;
    tavrel::test::FakeMprisPlayer player(address, argv[1], state);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
