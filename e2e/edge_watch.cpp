// Watches a rectangle of the X screen for the island's black while it moves, far quicker than
// screenshots can: every few milliseconds it reads the rectangle and notes the lowest row that
// holds a run of black pixels, and that run's width. A line "MS BOTTOM RUN" (milliseconds since
// the start, the row on screen or -1 for none, the width) is written whenever either changes;
// the watch ends when standard input closes or after the given time, with a line "end READS
// MS" (how many times it read the screen, in how long).
//
//   tavrel-edge-watch X Y WIDTH HEIGHT MILLISECONDS

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The island's own black, not its soft shadow.
bool black(unsigned long pixel) {
    const unsigned long r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    return r < 24 && g < 24 && b < 24;
}

bool input_closed() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return read(0, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: tavrel-edge-watch X Y WIDTH HEIGHT MILLISECONDS\n");
        return 2;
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
    const auto start = std::chrono::steady_clock::now();
    int last_bottom = -2, last_run = -1;
    long reads = 0, ms = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (ms > limit || input_closed()) break;
        XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) return 1;
        reads++;
        int bottom = -1, run = 0;
        // From the lowest row up: the first row with a black run of 8 pixels or more.
        for (int row = height - 1; row >= 0 && bottom < 0; row--) {
            int current = 0, widest = 0;
            const auto* line = reinterpret_cast<const unsigned char*>(image->data) + static_cast<long>(row) * image->bytes_per_line;
            const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
            for (int col = 0; col < width; col++) {
                const unsigned long pixel = direct ? (static_cast<unsigned long>(line[col * 4 + 2]) << 16) |
                                                         (static_cast<unsigned long>(line[col * 4 + 1]) << 8) | line[col * 4]
                                                   : XGetPixel(image, col, row);
                current = black(pixel) ? current + 1 : 0;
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
