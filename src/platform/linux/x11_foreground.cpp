/*
 * Reads the active X11 window's state over xcb. open() connects, finds the screen's root, interns
 * the EWMH atoms of kAtomNames into Impl::atoms by position, and checks for RandR 1.5. query()
 * asks the root for the active window, then sends every request about it before reading any reply.
 * From the answers it builds a ForegroundInfo: maximised state, pid, class, outer frame and the
 * monitor covering most of it. Impl owns the connection and closes it when destroyed, and Reply
 * frees each xcb reply with free.
 */
#include "platform/linux/x11_foreground.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::platform {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Errors come back as values on xcb, so a window that vanishes between two requests costs
// nothing but an empty answer; Xlib would route them to a process-wide error handler.
template <class T>
Reply<T> take(T* reply, xcb_generic_error_t* err) {
    // The error is freed unread; callers only test whether the reply is null.
    std::free(err);
    return Reply<T>(reply);
}

int32_t clamp_i32(int64_t v) {
    // Brings 64-bit edge sums back into range; an edge at 2147483640 plus a width of 100 is stored
    // as INT32_MAX.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The 32-bit items of a property of format 32.
std::vector<uint32_t> cardinals(const xcb_get_property_reply_t* r) {
    // A wrong format or missing property gives an empty list; bytes / 4 drops any partial trailing
    // item.
    if (!r || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    const int bytes = xcb_get_property_value_length(r);
    return std::vector<uint32_t>(v, v + bytes / 4);
}

// WM_CLASS is "instance\0class\0" in Latin-1; the class is the part that names the program.
std::optional<std::string> class_from(const xcb_get_property_reply_t* r) {
    if (!r || r->format != 8 || r->type == XCB_NONE) return std::nullopt;
    const auto* v = static_cast<const char*>(xcb_get_property_value(r));
    std::string_view all(v, static_cast<size_t>(xcb_get_property_value_length(r)));
    std::string_view cls = all;
    // Without a NUL the whole value is the class; "xterm\0XTerm\0" gives "XTerm".
    if (auto nul = all.find('\0'); nul != std::string_view::npos) {
        std::string_view rest = all.substr(nul + 1);
        cls = rest.substr(0, rest.find('\0'));
    }
    // The same 63-character budget a class-name buffer of 64 units gives.
    constexpr size_t kMaxChars = 63;
    std::string out;
    size_t chars = 0;
    for (unsigned char c : cls) {
        // The budget counts source characters, not output bytes. Bytes above 0x7F become two UTF-8
        // bytes, so 0xE9 gives 0xC3 0xA9.
        if (chars++ == kMaxChars) break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The result may be empty or inverted; area() turns that into zero.
RectI intersect(const RectI& a, const RectI& b) {
    return RectI{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

int64_t area(const RectI& r) {
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    // Widened to 64 bits so a full-range width times height cannot overflow.
    return (int64_t{r.right} - r.left) * (int64_t{r.bottom} - r.top);
}

constexpr std::array<const char*, 9> kAtomNames = {
    "_NET_ACTIVE_WINDOW",          "_NET_WM_STATE",       "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_PID",        "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_FRAME_EXTENTS"};
// The order must match kAtomNames, because these values index atoms.
enum AtomIndex {
    kActiveWindow,
    kWmState,
    kMaxVert,
    kMaxHorz,
    kWmPid,
    kWindowType,
    kTypeDesktop,
    kTypeDock,
    kFrameExtents,
};

}  // namespace

struct X11ForegroundWindow::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = XCB_NONE;
    RectI screen;
    bool randr_monitors = false;
    // Filled by open(); zero until then.
    std::array<xcb_atom_t, kAtomNames.size()> atoms{};

    ~Impl() {
        if (conn) xcb_disconnect(conn);
    }

    Reply<xcb_get_property_reply_t> property(xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* err = nullptr;
        return take(xcb_get_property_reply(conn, cookie, &err), err);
    }

    xcb_get_property_cookie_t ask(xcb_window_t w, AtomIndex a, xcb_atom_t type, uint32_t len32) {
        // Reads from offset 0 without deleting; len32 counts 32-bit units.
        return xcb_get_property(conn, 0, w, atoms[a], type, 0, len32);
    }

    std::vector<RectI> monitor_rects() {
        std::vector<RectI> out;
        if (randr_monitors) {
            xcb_generic_error_t* err = nullptr;
            // Asked on each call, for active monitors only, so layout changes show up at once.
            auto reply = take(
                xcb_randr_get_monitors_reply(conn, xcb_randr_get_monitors(conn, root, 1), &err),
                err);
            if (reply) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    const auto* m = it.data;
                    // Monitor coordinates are widened to 32 bits before adding width, so the right
                    // edge does not wrap.
                    out.push_back(RectI{m->x, m->y, int32_t{m->x} + m->width,
                                        int32_t{m->y} + m->height});
                }
            }
        }
        // With no RandR 1.5 or no monitors reported, the whole screen stands as one.
        if (out.empty()) out.push_back(screen);
        return out;
    }
};

X11ForegroundWindow::X11ForegroundWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11ForegroundWindow::~X11ForegroundWindow() = default;

std::unique_ptr<X11ForegroundWindow> X11ForegroundWindow::open(const char* display) {
    auto impl = std::make_unique<Impl>();
    int screen_no = 0;
    impl->conn = xcb_connect(display, &screen_no);
    // Returning here destroys impl, whose destructor disconnects.
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;

    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    // screen_no picks the root; a screen number past the last screen gives nothing.
    for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    impl->root = it.data->root;
    impl->screen = RectI{0, 0, it.data->width_in_pixels, it.data->height_in_pixels};

    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies;
    // All intern requests go out before any reply is read, costing one round trip.
    for (size_t i = 0; i < kAtomNames.size(); ++i)
        cookies[i] = xcb_intern_atom(impl->conn, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])),
                                     kAtomNames[i]);
    for (size_t i = 0; i < kAtomNames.size(); ++i) {
        xcb_generic_error_t* err = nullptr;
        auto reply = take(xcb_intern_atom_reply(impl->conn, cookies[i], &err), err);
        // Any atom that fails to intern fails the whole open.
        if (!reply) return nullptr;
        impl->atoms[i] = reply->atom;
    }

    // Monitors come from RandR 1.5; without it the whole screen is the one monitor.
    const auto* ext = xcb_get_extension_data(impl->conn, &xcb_randr_id);
    if (ext && ext->present) {
        xcb_generic_error_t* err = nullptr;
        // Requests 1.5; the reply carries what the server supports, checked below.
        auto version = take(xcb_randr_query_version_reply(
                                impl->conn, xcb_randr_query_version(impl->conn, 1, 5), &err),
                            err);
        impl->randr_monitors =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
    }
    return std::unique_ptr<X11ForegroundWindow>(new X11ForegroundWindow(std::move(impl)));
}

std::optional<ForegroundInfo> X11ForegroundWindow::query() {
    auto& x = *impl_;
    // Once the connection breaks, for example when the server has gone, every call gives nothing.
    if (xcb_connection_has_error(x.conn)) return std::nullopt;

    auto active = cardinals(x.property(x.ask(x.root, kActiveWindow, XCB_ATOM_WINDOW, 1)).get());
    // No active window, or one set to none.
    if (active.empty() || active[0] == XCB_NONE) return std::nullopt;
    const xcb_window_t win = active[0];

    // Every question at once, then the answers: one round trip.
    auto state_c = x.ask(win, kWmState, XCB_ATOM_ATOM, 64);
    auto pid_c = x.ask(win, kWmPid, XCB_ATOM_CARDINAL, 1);
    auto type_c = x.ask(win, kWindowType, XCB_ATOM_ATOM, 64);
    // WM_CLASS is accepted in any type, up to 128 units, which is 512 bytes.
    auto class_c = xcb_get_property(x.conn, 0, win, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY,
                                    0, 128);
    auto extents_c = x.ask(win, kFrameExtents, XCB_ATOM_CARDINAL, 4);
    auto geometry_c = xcb_get_geometry(x.conn, win);
    auto origin_c = xcb_translate_coordinates(x.conn, win, x.root, 0, 0);

    ForegroundInfo info;
    const auto state = cardinals(x.property(state_c).get());
    const auto has = [&](const std::vector<uint32_t>& v, AtomIndex a) {
        return std::find(v.begin(), v.end(), x.atoms[a]) != v.end();
    };
    // Counts as zoomed only when maximised both vertically and horizontally.
    info.zoomed = has(state, kMaxVert) && has(state, kMaxHorz);

    const auto pid = cardinals(x.property(pid_c).get());
    if (!pid.empty()) info.pid = pid[0];

    const auto types = cardinals(x.property(type_c).get());
    info.class_name = class_from(x.property(class_c).get());
    // Desktop and dock types override the class read from WM_CLASS.
    if (has(types, kTypeDesktop))
        info.class_name = "Progman";
    else if (has(types, kTypeDock))
        info.class_name = "Shell_TrayWnd";

    const auto extents = cardinals(x.property(extents_c).get());  // left, right, top, bottom
    xcb_generic_error_t* err = nullptr;
    auto geometry = take(xcb_get_geometry_reply(x.conn, geometry_c, &err), err);
    // Cleared after take() has freed it, so the next reply starts from null.
    err = nullptr;
    auto origin = take(xcb_translate_coordinates_reply(x.conn, origin_c, &err), err);
    if (geometry && origin) {
        const int64_t border = geometry->border_width;
        // The origin is the window's inner top-left on the root, and the border grows outward on
        // each side. Origin (100,50), width 800, border 1, extents 2,2,30,2 give left 97, right
        // 903, top 19.
        int64_t left = int64_t{origin->dst_x} - border;
        int64_t top = int64_t{origin->dst_y} - border;
        int64_t right = int64_t{origin->dst_x} + geometry->width + border;
        int64_t bottom = int64_t{origin->dst_y} + geometry->height + border;
        // Extents apply only when all four are present.
        if (extents.size() == 4) {
            left -= extents[0];
            right += extents[1];
            top -= extents[2];
            bottom += extents[3];
        }
        info.window_rect = RectI{clamp_i32(left), clamp_i32(top), clamp_i32(right),
                                 clamp_i32(bottom)};

        // The monitor holding most of the window; none when it is off every monitor.
        int64_t best = 0;
        for (const auto& m : x.monitor_rects()) {
            const int64_t a = area(intersect(*info.window_rect, m));
            // The strict comparison keeps the earlier monitor on a tie and leaves monitor_rect
            // unset when nothing overlaps.
            if (a > best) {
                best = a;
                info.monitor_rect = m;
            }
        }
    }
    return info;
}

}  // namespace tavrel::platform
