#include "platform/linux/x11_lock_keys.hpp"

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tavrel::platform {

// The keyboard events after which the three indicators may read differently: their states,
// their names and maps, another keyboard.
constexpr uint16_t kIndicatorEvents = XCB_XKB_EVENT_TYPE_INDICATOR_STATE_NOTIFY | XCB_XKB_EVENT_TYPE_INDICATOR_MAP_NOTIFY |
                                      XCB_XKB_EVENT_TYPE_NAMES_NOTIFY | XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY;

struct X11LockKeys::Impl {
    xcb_connection_t* conn = nullptr;
    std::array<xcb_atom_t, 3> names{};  // caps, num, scroll
    // The keyboard extension's event code, and whether the server sends us its indicator
    // events; without them the indicators are asked for on every look.
    uint8_t xkb_event = 0;
    bool watching = false;
    // The last answer, kept until an indicator event says it may be out of date.
    bool stale = true;
    LockKeyStates known;

    ~Impl() {
        if (conn) xcb_disconnect(conn);
    }

    // The three indicators in one round trip.
    LockKeyStates ask() const {
        std::array<std::optional<xcb_xkb_get_named_indicator_cookie_t>, 3> cookies;
        for (size_t i = 0; i < 3; ++i)
            if (names[i] != XCB_ATOM_NONE)
                cookies[i] = xcb_xkb_get_named_indicator(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_LED_CLASS_DFLT_XI_CLASS,
                                                         XCB_XKB_ID_DFLT_XI_ID, names[i]);
        std::array<bool, 3> lit{};
        for (size_t i = 0; i < 3; ++i) {
            if (!cookies[i]) continue;
            auto* r = xcb_xkb_get_named_indicator_reply(conn, *cookies[i], nullptr);
            if (!r) continue;
            lit[i] = r->found && r->on;
            std::free(r);
        }
        return LockKeyStates{lit[0], lit[1], lit[2]};
    }

    LockKeyStates toggles() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            if ((ev->response_type & 0x7F) == xkb_event) stale = true;
            std::free(ev);
        }
        if (!watching || stale) {
            // Cleared first: an event that comes with the answer marks it again.
            stale = false;
            known = ask();
        }
        return known;
    }
};

X11LockKeys::X11LockKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11LockKeys::~X11LockKeys() = default;

std::unique_ptr<X11LockKeys> X11LockKeys::open(const char* display) {
    auto impl = std::make_unique<Impl>();
    impl->conn = xcb_connect(display, nullptr);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;
    auto* use = xcb_xkb_use_extension_reply(
        impl->conn, xcb_xkb_use_extension(impl->conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) return nullptr;
    const char* names[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
    xcb_intern_atom_cookie_t cookies[3];
    for (int i = 0; i < 3; ++i)
        cookies[i] = xcb_intern_atom(impl->conn, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    for (int i = 0; i < 3; ++i) {
        auto* r = xcb_intern_atom_reply(impl->conn, cookies[i], nullptr);
        impl->names[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
    }
    if (const xcb_query_extension_reply_t* ext = xcb_get_extension_data(impl->conn, &xcb_xkb_id)) {
        impl->xkb_event = ext->first_event;
        const xcb_xkb_select_events_details_t no_details{};
        xcb_generic_error_t* refused = xcb_request_check(
            impl->conn, xcb_xkb_select_events_aux_checked(impl->conn, XCB_XKB_ID_USE_CORE_KBD, kIndicatorEvents, 0,
                                                          kIndicatorEvents, 0, 0, &no_details));
        impl->watching = refused == nullptr;
        std::free(refused);
    }
    return std::unique_ptr<X11LockKeys>(new X11LockKeys(std::move(impl)));
}

LockKeyStates X11LockKeys::toggles() { return impl_->toggles(); }

}  // namespace tavrel::platform
