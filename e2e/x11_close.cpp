// What a window manager sends when the user closes a window (Alt+F4, the close button): a
// WM_DELETE_WINDOW message, sent here over a connection of our own as another client would.

#include <X11/Xlib.h>

bool send_close_request(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes the request
    return true;
}
