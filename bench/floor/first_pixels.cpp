// Start-up to the first pixels of the island (bench/idle.sh): starts a program and looks at the
// top of the screen every 5 ms (every other pixel of every other row, so the looking costs
// little beside the program) until pixels that were not black before it started turn black
// (the island, or the floor's pill), then prints, as one JSON line, the milliseconds from the
// start, the black shape's bounding box, and how many lit pixels (the clock's digits, the
// floor's bar) it holds in that first frame. Ends the program before it ends itself, unless
// told --stay: then the line also names the program's pid, and the program runs on until it
// ends or this is ended (which ends it too), so a measurement can begin once it has painted.
//
//   first_pixels TIMEOUT_MS [--stay] PROGRAM [ARGUMENTS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kStrip = 120;  // the rows looked at: the island lives at the top of the screen

struct Rgb {
    int r, g, b;
};

Rgb pixel(XImage* image, int x, int y) {
    // The display's 24-bit colour comes as 32-bit pixels; read them in place.
    unsigned long p = image->bits_per_pixel == 32
                          ? *reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line + x * 4)
                          : XGetPixel(image, x, y);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

bool black(Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }

volatile sig_atomic_t ended = 0;
void on_end(int) { ended = 1; }

}  // namespace

int main(int argc, char** argv) {
    const bool stay = argc > 2 && std::strcmp(argv[2], "--stay") == 0;
    const int program = stay ? 3 : 2;
    if (argc <= program) {
        std::fprintf(stderr, "usage: %s TIMEOUT_MS [--stay] PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const long timeout_ms = std::strtol(argv[1], nullptr, 10);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_pixels: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    auto grab = [&] { return XGetImage(display, root, 0, 0, width, kStrip, AllPlanes, ZPixmap); };

    // A screen that is black before anything draws (a display server's bare root, or one whose
    // compositor has not painted yet) would hide a black island: give the root a grey of its own,
    // map a small window far from the strip so a compositor paints the whole screen, and wait
    // until the strip shows no black.
    const unsigned long grey = 0x808080;
    XSetWindowBackground(display, root, grey);
    XClearWindow(display, root);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = grey;
    const Window nudge = XCreateWindow(display, root, width - 10, DisplayHeight(display, DefaultScreen(display)) - 10,
                                       10, 10, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, nudge);
    XSync(display, False);
    XImage* before = nullptr;
    for (int tries = 0;; ++tries) {
        before = grab();
        if (!before) return 1;
        bool any_black = false;
        for (int y = 0; y < kStrip && !any_black; y += 2)
            for (int x = 0; x < width && !any_black; x += 2) any_black = black(pixel(before, x, y));
        if (!any_black) {
            XDestroyWindow(display, nudge);
            XSync(display, False);
            break;
        }
        XDestroyImage(before);
        if (tries == 200) {
            std::fprintf(stderr, "first_pixels: the top of the screen stays black\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<bool> was_black(static_cast<size_t>(width) * kStrip);
    for (int y = 0; y < kStrip; ++y)
        for (int x = 0; x < width; ++x) was_black[static_cast<size_t>(y) * width + x] = black(pixel(before, x, y));
    XDestroyImage(before);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[program], argv + program);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (elapsed > timeout_ms || waitpid(child, &status, WNOHANG) == child) {
            std::printf("{\"ms\":null}\n");
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
            return 1;
        }
        XImage* image = grab();
        if (image) {
            int count = 0, left = width, top = kStrip, right = -1, bottom = -1;
            for (int y = 0; y < kStrip; y += 2) {
                for (int x = 0; x < width; x += 2) {
                    if (was_black[static_cast<size_t>(y) * width + x] || !black(pixel(image, x, y))) continue;
                    ++count;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
            // A shape, not a stray pixel: at least a 10 x 10 area's worth (one in four looked at).
            if (count >= 25) {
                // Lit pixels inside the shape: its rounded ends (half its height each side) and
                // its edge rows are left out, where the grey around it shows.
                int light = 0;
                const int inset = (bottom - top) / 2;
                for (int y = top + 2; y <= bottom - 2; ++y) {
                    for (int x = left + inset; x <= right - inset; ++x) {
                        Rgb c = pixel(image, x, y);
                        if (std::max({c.r, c.g, c.b}) >= 64) ++light;
                    }
                }
                std::printf("{\"ms\":%.1f,\"box\":[%d,%d,%d,%d],\"light\":%d,\"pid\":%d}\n", elapsed, left, top,
                            right - left + 2, bottom - top + 2, light, static_cast<int>(child));
                XDestroyImage(image);
                break;
            }
            XDestroyImage(image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fflush(stdout);
    if (stay) {
        XCloseDisplay(display);
        struct sigaction action{};
        action.sa_handler = on_end;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        while (!ended && waitpid(child, &status, 0) != child) {
        }
        if (!ended) return 0;
    }
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    return 0;
}
