// Watches a rectangle of the X screen for the island's black while it moves, far quicker than
// screenshots can: every few milliseconds it reads the rectangle and notes the lowest row that
// holds a run of black pixels, and that run's width. A line "MS BOTTOM RUN" (milliseconds since
// the start, the row on screen or -1 for none, the width) is written whenever either changes;
// the watch ends when standard input closes or after the given time, with a line "end READS
// MS" (how many times it read the screen, in how long).
//
//   tavrel-edge-watch X Y WIDTH HEIGHT MILLISECONDS
//
//   tavrel-edge-watch X Y WIDTH HEIGHT MILLISECONDS count R0 R1 G0 G1 B0 B1 [R0 R1 G0 G1 B0 B1 ...]
//
// With "count" each line is "MS COUNT..." instead, for each colour range (every channel within
// its bounds, both included) the number of pixels of the rectangle in it: a view that shows for
// a few seconds is seen on any frame the screen got while it showed. That mode reads when the
// screen has been drawn on (the X server's damage reports) and at least every 100 ms otherwise,
// so while nothing is drawn it costs the program it watches, and the X server, nothing: on a
// busy machine its reads would otherwise take the time that program needs to draw.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The island's own black, not its soft shadow.
bool black(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r < 24 && g < 24 && b < 24;
}

// Waits until the screen has been drawn on, `ms` at most. Without damage reports, a plain wait.
void wait_for_drawing(Display* display, Damage damage, int damage_event, int ms) {
    if (!damage) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    if (XPending(display) == 0) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, ms);
    }
    bool drawn = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damage_event + XDamageNotify) drawn = true;
    }
    // The next drawing reports again only once what was reported is taken off.
    if (drawn) XDamageSubtract(display, damage, None, None);
}

bool input_closed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return read(0, &c, 1) <= 0;
}

}  // namespace

// A colour range of "count": the inclusive bounds of red, green and blue.
struct Range {
    int lo[3];
    int hi[3];
    bool holds(unsigned long pixel) const {
        const int c[3] = {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
        for (int i = 0; i < 3; i++)
            if (c[i] < lo[i] || c[i] > hi[i]) return false;
        return true;
    }
};

int main(int argc, char** argv) {
    const bool count_mode = argc >= 13 && (argc - 7) % 6 == 0 && std::strcmp(argv[6], "count") == 0;
    if (argc != 6 && !count_mode) {
        std::fprintf(stderr,
                     "usage: tavrel-edge-watch X Y WIDTH HEIGHT MILLISECONDS [count R0 R1 G0 G1 B0 B1 ...]\n");
        return 2;
    }
    std::vector<Range> ranges;
    for (int a = 7; count_mode && a < argc; a += 6) {
        Range r{};
        for (int i = 0; i < 3; i++) {
            r.lo[i] = std::atoi(argv[a + 2 * i]);
            r.hi[i] = std::atoi(argv[a + 2 * i + 1]);
        }
        ranges.push_back(r);
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    const long limit = std::atol(argv[5]);
    if (width <= 0 || height <= 0 || limit <= 0) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "tavrel-edge-watch: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    int damage_event = 0, damage_error = 0;
    Damage damage = 0;
    if (count_mode && XDamageQueryExtension(display, &damage_event, &damage_error))
        damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    const auto start = std::chrono::steady_clock::now();
    int last_bottom = -2, last_run = -1;
    std::vector<long> last_counts;
    long reads = 0, ms = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (ms > limit || input_closed()) break;
        XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) return 1;
        reads++;
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        const auto pixel_at = [&](int col, int row) -> unsigned long {
            const auto* line = reinterpret_cast<const unsigned char*>(image->data) + static_cast<long>(row) * image->bytes_per_line;
            return direct ? (static_cast<unsigned long>(line[col * 4 + 2]) << 16) |
                                (static_cast<unsigned long>(line[col * 4 + 1]) << 8) | line[col * 4]
                          : XGetPixel(image, col, row);
        };
        if (count_mode) {
            std::vector<long> counts(ranges.size(), 0);
            for (int row = 0; row < height; row++) {
                for (int col = 0; col < width; col++) {
                    const unsigned long pixel = pixel_at(col, row);
                    for (size_t i = 0; i < ranges.size(); i++)
                        if (ranges[i].holds(pixel)) counts[i]++;
                }
            }
            XDestroyImage(image);
            if (counts != last_counts) {
                std::printf("%ld", ms);
                for (long c : counts) std::printf(" %ld", c);
                std::printf("\n");
                std::fflush(stdout);
                last_counts = counts;
            }
            wait_for_drawing(display, damage, damage_event, 100);
            continue;
        }
        int bottom = -1, run = 0;
        // From the lowest row up: the first row with a black run of 8 pixels or more.
        for (int row = height - 1; row >= 0 && bottom < 0; row--) {
            int current = 0, widest = 0;
            for (int col = 0; col < width; col++) {
                current = black(pixel_at(col, row)) ? current + 1 : 0;
                if (current > widest) widest = current;
            }
            if (widest >= 8) {
                bottom = y + row;
                run = widest;
            }
        }
        XDestroyImage(image);
        if (bottom != last_bottom || run != last_run) {
            std::printf("%ld %d %d\n", ms, bottom, run);
            std::fflush(stdout);
            last_bottom = bottom;
            last_run = run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("end %ld %ld\n", reads, ms);
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}
