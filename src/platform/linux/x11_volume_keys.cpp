#include "platform/linux/x11_volume_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform {

namespace {

struct VolumeKey {
    uint32_t keysym;
    uint32_t vk;
    const char* name;
};
constexpr std::array<VolumeKey, 3> kKeys{{
    {0x1008FF13, kVkVolumeUp, "XF86AudioRaiseVolume"},
    {0x1008FF11, kVkVolumeDown, "XF86AudioLowerVolume"},
    {0x1008FF12, kVkVolumeMute, "XF86AudioMute"},
}};

// How long a grab another program refused waits before it is asked for again.
constexpr std::chrono::seconds kRetryGrab{1};

struct Grab {
    xcb_keycode_t code;
    uint32_t vk;
    const char* name;
};

}  // namespace

struct X11VolumeKeys::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::vector<Grab> keys;
    HookProc proc;
    std::function<bool()> taking;
    bool grabbed = false;
    // When a refused grab is asked for again.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    // Written when `taking` may have changed: the loop sleeps on it and on the X connection.
    int wake = -1;

    ~Impl() {
        if (conn) xcb_disconnect(conn);
        if (wake >= 0) ::close(wake);
    }

    // The key codes that carry the three keysyms in the current keyboard mapping.
    std::vector<Grab> find_keys() const {
        std::vector<Grab> found;
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* reply = xcb_get_keyboard_mapping_reply(
            conn, xcb_get_keyboard_mapping(conn, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)), nullptr);
        if (!reply) return found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        const int total = xcb_get_keyboard_mapping_keysyms_length(reply);
        for (int i = 0; per > 0 && i < total; ++i)
            for (const auto& k : kKeys)
                if (syms[i] == k.keysym) {
                    const auto code = static_cast<xcb_keycode_t>(first + i / per);
                    bool seen = false;
                    for (const auto& g : found) seen = seen || (g.code == code && g.vk == k.vk);
                    if (!seen) found.push_back({code, k.vk, k.name});
                }
        std::free(reply);
        return found;
    }

    // Every key with any modifiers (Alt included); the keyboard freezes on a press until the
    // procedure's verdict lets it go on or replays the press to the focused window.
    Status grab_all() {
        for (size_t i = 0; i < keys.size(); ++i) {
            auto cookie = xcb_grab_key_checked(conn, 1, root, XCB_MOD_MASK_ANY, keys[i].code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC);
            if (xcb_generic_error_t* err = xcb_request_check(conn, cookie)) {
                const int code = err->error_code;
                std::free(err);
                for (size_t j = 0; j < i; ++j) xcb_ungrab_key(conn, keys[j].code, root, XCB_MOD_MASK_ANY);
                xcb_flush(conn);
                return error(std::string(keys[i].name) + " is grabbed by another program (X error " +
                             std::to_string(code) + ")");
            }
        }
        return {};
    }

    void ungrab_all() {
        for (const auto& k : keys) xcb_ungrab_key(conn, k.code, root, XCB_MOD_MASK_ANY);
        xcb_flush(conn);
    }

    const Grab* key_of(xcb_keycode_t code) const {
        for (const auto& k : keys)
            if (k.code == code) return &k;
        return nullptr;
    }

    void on_key(const xcb_key_press_event_t* e, bool press) {
        const Grab* key = key_of(e->detail);
        HookVerdict verdict = HookVerdict::swallow;
        if (key) {
            const bool alt = (e->state & XCB_MOD_MASK_1) != 0;
            const uint32_t message = press ? (alt ? kWmSysKeyDown : kWmKeyDown) : (alt ? kWmSysKeyUp : kWmKeyUp);
            verdict = proc ? proc(KeyEvent{0, message, key->vk}) : HookVerdict::pass;
        }
        // Only a press freezes the keyboard; elsewhere the request changes nothing.
        if (press) {
            xcb_allow_events(conn, verdict == HookVerdict::pass ? XCB_ALLOW_REPLAY_KEYBOARD : XCB_ALLOW_ASYNC_KEYBOARD,
                             e->time);
            xcb_flush(conn);
        }
    }
};

X11VolumeKeys::X11VolumeKeys(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11VolumeKeys::~X11VolumeKeys() = default;

std::unique_ptr<X11VolumeKeys> X11VolumeKeys::open(const char* display) {
    auto impl = std::make_unique<Impl>();
    int screen_number = 0;
    impl->conn = xcb_connect(display, &screen_number);
    if (!impl->conn || xcb_connection_has_error(impl->conn)) return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    impl->root = it.data->root;
    impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) return nullptr;
    return std::unique_ptr<X11VolumeKeys>(new X11VolumeKeys(std::move(impl)));
}

Status X11VolumeKeys::install(HookProc proc, std::function<bool()> taking) {
    impl_->keys = impl_->find_keys();
    if (impl_->keys.empty()) return error("the keyboard has no volume keys");
    // A trial grab: a key another program holds is refused now, not at the first press.
    if (Status probe = impl_->grab_all(); !probe) return probe;
    impl_->ungrab_all();
    impl_->proc = std::move(proc);
    impl_->taking = std::move(taking);
    return {};
}

void X11VolumeKeys::taking_changed() {
    const uint64_t one = 1;
    // A full counter already wakes the loop; nothing is lost when this write fails.
    (void)!::write(impl_->wake, &one, sizeof one);
}

void X11VolumeKeys::run_message_loop() {
    using Clock = std::chrono::steady_clock;
    Impl& x = *impl_;
    pollfd fds[2] = {{xcb_get_file_descriptor(x.conn), POLLIN, 0}, {x.wake, POLLIN, 0}};
    for (;;) {
        const bool want = x.taking && x.taking();
        if (want != x.grabbed) {
            if (want) {
                // Refused while another program holds a key; asked again about once a second.
                if (!x.retry_at || Clock::now() >= *x.retry_at) {
                    x.grabbed = x.grab_all().ok();
                    x.retry_at = x.grabbed ? std::nullopt : std::optional(Clock::now() + kRetryGrab);
                }
            } else {
                x.ungrab_all();
                x.grabbed = false;
                x.retry_at.reset();
            }
        }
        while (xcb_generic_event_t* ev = xcb_poll_for_event(x.conn)) {
            const uint8_t type = ev->response_type & 0x7F;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                x.on_key(reinterpret_cast<const xcb_key_press_event_t*>(ev), type == XCB_KEY_PRESS);
            std::free(ev);
        }
        if (xcb_connection_has_error(x.conn)) return;
        // Asleep until a key event or a change of `taking`; only a refused grab sets a time.
        int timeout = -1;
        if (want && !x.grabbed && x.retry_at) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*x.retry_at - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)!::read(x.wake, &count, sizeof count);
        }
    }
}

}  // namespace tavrel::platform
