// The second floor of the island's idle cost (bench/idle.sh): the static floor's window and page
// (floor_window.hpp), plus one thread for each rhythm at which the island wakes while nothing
// happens, each doing the least its rhythm needs. The hover watcher asks the X server where
// the pointer is on each pass, on a connection of its own, and sleeps 25 ms when the pointer is
// near the pill (200 px around it, any height above it), else 80 ms; the others only wake:
// the indicator tick (100 ms), the ringing loop (250 ms), the media loop (500 ms), the
// notification mirror (800 ms), the display watcher, the Steam monitor and the usage-limits
// worker (1 s each).
//
//   rhythm_floor

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "floor_window.hpp"

namespace {

using std::chrono::milliseconds;

// The pill's rectangle on the screen: the window is at (320, 0), 640 wide; the pill is 220 x 36,
// centred, 8 px from the top.
constexpr int kLeft = 320 + (640 - 220) / 2, kTop = 8, kRight = kLeft + 220, kBottom = kTop + 36;

void hover_watcher() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "rhythm_floor: cannot open the display for the hover watcher\n");
        return;
    }
    const Window root = DefaultRootWindow(display);
    bool near = false;
    for (;;) {
        std::this_thread::sleep_for(milliseconds(near ? 25 : 80));
        Window root_return, child;
        int x, y, wx, wy;
        unsigned mask;
        if (!XQueryPointer(display, root, &root_return, &child, &x, &y, &wx, &wy, &mask)) continue;
        near = x >= kLeft - 200 && x <= kRight + 200 && y <= kBottom + 200;
    }
}

void wake_every(milliseconds period) {
    for (;;) std::this_thread::sleep_for(period);
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    std::string page = floor_window::kPage;
    page.replace(page.find("MODE"), 4, "");
    page.replace(page.find("BODY"), 4, R"(<div class="bar"></div>)");
    page.replace(page.find("EXTRA"), 5, "");
    floor_window::open(page);

    std::thread(hover_watcher).detach();
    for (int period : {100, 250, 500, 800, 1000, 1000, 1000}) std::thread(wake_every, milliseconds(period)).detach();
    gtk_main();
}
