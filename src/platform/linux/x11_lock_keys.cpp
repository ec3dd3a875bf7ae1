#include "platform/linux/x11_lock_keys.hpp"

#include <xcb/xcb.h>
// The XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <cstring>

namespace tavrel::platform {

struct X11LockKeys::Impl {
    xcb_connection_t* conn = nullptr;
    std::array<xcb_atom_t, 3> names{};  // caps, num, scroll

    ~Impl() {
        if (conn) xcb_disconnect(conn);
    }

    bool on(xcb_atom_t name) const {
        if (name == XCB_ATOM_NONE) return false;
        auto* r = xcb_xkb_get_named_indicator_reply(
            conn,
            xcb_xkb_get_named_indicator(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_LED_CLASS_DFLT_XI_CLASS,
                                        XCB_XKB_ID_DFLT_XI_ID, name),
            nullptr);
        if (!r) return false;
        const bool lit = r->found && r->on;
        std::free(r);
        return lit;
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
    return std::unique_ptr<X11LockKeys>(new X11LockKeys(std::move(impl)));
}

LockKeyStates X11LockKeys::toggles() {
    return LockKeyStates{impl_->on(impl_->names[0]), impl_->on(impl_->names[1]), impl_->on(impl_->names[2])};
}

}  // namespace tavrel::platform
