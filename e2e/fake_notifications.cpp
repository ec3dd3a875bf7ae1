// A desktop's notification server for the window tests: owns org.freedesktop.Notifications on
// $DBUS_SESSION_BUS_ADDRESS and answers Notify as a desktop's server would, says "ready", and
// stays until its standard input closes.
//
//   tavrel-fake-notifications

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/fake_notification_server.hpp"

int main() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) {
        std::fprintf(stderr, "usage: DBUS_SESSION_BUS_ADDRESS=... tavrel-fake-notifications\n");
        return 2;
    }
    tavrel::test::FakeNotificationServer server(address);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
