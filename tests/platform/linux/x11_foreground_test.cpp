// The X11 foreground reader against a private Xvfb server. The test plays the window manager:
// it creates windows and sets the hints a manager would set.

#include "platform/linux/x11_foreground.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/placement.hpp"
#include "support/xvfb.hpp"

extern char** environ;

namespace tavrel::platform {
namespace {

using test::Xvfb;

// One Xvfb server is shared by the whole suite. Each test opens its own client connection to act
// as the window manager, plus a fresh reader on the same display.
class X11Foreground : public ::testing::Test {
protected:
    // If the server fails to start, server_ stays null and every test's SetUp skips.
    static void SetUpTestSuite() {
        server_ = new Xvfb;
        if (!server_->start()) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_) GTEST_SKIP() << "Xvfb is not available";
        wm_ = xcb_connect(server_->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(wm_));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(wm_)).data->root;
        reader_ = X11ForegroundWindow::open(server_->display().c_str());
        ASSERT_TRUE(reader_);
    }
    // wm_ is null only when SetUp skipped, leaving nothing to undo. The active-window hint is
    // deleted so the next test starts without one, and sync makes the server apply all of this
    // before the connection closes.
    void TearDown() override {
        if (!wm_) return;
        for (auto w : windows_) xcb_destroy_window(wm_, w);
        xcb_delete_property(wm_, root_, atom("_NET_ACTIVE_WINDOW"));
        sync();
        xcb_disconnect(wm_);
    }

    // Passing 0 for only_if_exists makes the server create the atom when it does not yet exist.
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            wm_, xcb_intern_atom(wm_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    // A round trip, so everything sent so far is in effect before the reader asks.
    void sync() { std::free(xcb_get_input_focus_reply(wm_, xcb_get_input_focus(wm_), nullptr)); }

    // The window is a child of the root and is never mapped. It is recorded so TearDown can
    // destroy it.
    xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h) {
        xcb_window_t id = xcb_generate_id(wm_);
        xcb_create_window(wm_, XCB_COPY_FROM_PARENT, id, root_, x, y, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        windows_.push_back(id);
        return id;
    }
    // Replaces the property with 32-bit items; the item count is the number of values given.
    void set32(xcb_window_t w, const char* prop, xcb_atom_t type, std::vector<uint32_t> v) {
        xcb_change_property(wm_, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32,
                            static_cast<uint32_t>(v.size()), v.data());
    }
    void activate(xcb_window_t w) { set32(root_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {w}); }
    // The sync comes first so every property change made through wm_ has reached the server before
    // the reader's separate connection looks.
    std::optional<ForegroundInfo> query() {
        sync();
        return reader_->query();
    }

    static Xvfb* server_;
    xcb_connection_t* wm_ = nullptr;
    xcb_window_t root_ = 0;
    std::vector<xcb_window_t> windows_;
    std::unique_ptr<X11ForegroundWindow> reader_;
};
Xvfb* X11Foreground::server_ = nullptr;

TEST_F(X11Foreground, NoActiveWindowIsNoForeground) {
    EXPECT_EQ(query(), std::nullopt) << "no window manager hint at all";
    activate(XCB_NONE);
    EXPECT_EQ(query(), std::nullopt);
}

TEST_F(X11Foreground, ReadsTheActiveWindowsHints) {
    const auto w = window(100, 50, 300, 200);
    // WM_CLASS holds the instance and class names, each ending in NUL. sizeof - 1 drops only the
    // literal's implicit terminator, and the reader reports the second name, "Game".
    const char cls[] = "game\0Game\0";
    xcb_change_property(wm_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof cls - 1, cls);
    set32(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, {4242});
    set32(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {5, 6, 20, 7});  // left right top bottom
    activate(w);

    auto info = query();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->zoomed);
    EXPECT_EQ(info->pid, 4242u);
    EXPECT_EQ(info->class_name, "Game");
    // The frame extents widen the window on each side. Left 100 - 5 = 95, top 50 - 20 = 30, right
    // 100 + 300 + 6 = 406, bottom 50 + 200 + 7 = 257.
    EXPECT_EQ(info->window_rect, (RectI{95, 30, 406, 257}));
    EXPECT_EQ(info->monitor_rect, (RectI{0, 0, 1280, 720}));

    const auto vert = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const auto horz = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    set32(w, "_NET_WM_STATE", XCB_ATOM_ATOM, {vert});
    // Zoomed needs both maximised states. The extra ABOVE atom in the next list does not get in
    // the way.
    EXPECT_FALSE(query()->zoomed) << "maximised one way only";
    set32(w, "_NET_WM_STATE", XCB_ATOM_ATOM, {atom("_NET_WM_STATE_ABOVE"), horz, vert});
    EXPECT_TRUE(query()->zoomed);

    // Desktop and dock windows stand for the desktop's own shell windows.
    set32(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
    EXPECT_EQ(query()->class_name, "Shell_TrayWnd");
    set32(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
    EXPECT_EQ(query()->class_name, "Progman");
}

// The active-window hint still names a window the server no longer has.
TEST_F(X11Foreground, VanishedWindowReadsAsNothingKnown) {
    const auto w = window(0, 0, 1280, 720);
    activate(w);
    xcb_destroy_window(wm_, w);
    windows_.clear();
    auto info = query();  // the manager's hint still names the destroyed window
    ASSERT_TRUE(info);
    // Reads of the destroyed window fail, so its fields come back unset while the result itself is
    // still present.
    EXPECT_EQ(info->class_name, std::nullopt);
    EXPECT_EQ(info->window_rect, std::nullopt);
    EXPECT_FALSE(display::is_fullscreen(info, 1, 0, 0));
    EXPECT_TRUE(reader_->query().has_value()) << "the connection survives the errors";
}

TEST_F(X11Foreground, MonitorIsTheOneHoldingMostOfTheWindow) {
    // Two monitors side by side. The left one takes the server's only output, which retires
    // the automatic monitor that output had.
    auto* resources = xcb_randr_get_screen_resources_reply(
        wm_, xcb_randr_get_screen_resources(wm_, root_), nullptr);
    ASSERT_TRUE(resources);
    ASSERT_GE(xcb_randr_get_screen_resources_outputs_length(resources), 1);
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_outputs(resources)[0];
    std::free(resources);
    // Adds a 640 by 720 monitor at the given x offset with the given outputs, as one checked
    // request so that an error is reported right here.
    auto add = [&](const char* name, int16_t x, std::vector<xcb_randr_output_t> outputs) {
        xcb_randr_monitor_info_t m{};
        m.name = atom(name);
        m.nOutput = static_cast<uint16_t>(outputs.size());
        m.x = x;
        m.width = 640;
        m.height = 720;
        m.width_in_millimeters = 170;
        m.height_in_millimeters = 190;
        // Sent by hand: libxcb's own set-monitor wrapper trips an assertion on its padding.
        xcb_randr_set_monitor_request_t head{};
        head.window = root_;
        // xcb_send_request needs two spare iovecs before the ones it is given, which is why parts
        // + 2 is passed.
        iovec parts[5];
        parts[2] = {&head, sizeof head};
        parts[3] = {&m, sizeof m};
        parts[4] = {outputs.data(), outputs.size() * sizeof(xcb_randr_output_t)};
        // The fields are three iovecs, the RandR extension, the set-monitor opcode, and a request
        // with no reply.
        xcb_protocol_request_t request{3, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        xcb_void_cookie_t cookie{
            xcb_send_request(wm_, XCB_REQUEST_CHECKED, parts + 2, &request)};
        xcb_generic_error_t* err = xcb_request_check(wm_, cookie);
        EXPECT_EQ(err, nullptr) << "set monitor " << name;
        std::free(err);
    };
    add("LEFT", 0, {output});
    add("RIGHT", 640, {});

    // 600 to 640 lies on the left monitor and 640 to 1280 on the right, so the right monitor is
    // chosen.
    const auto w = window(600, 0, 680, 720);  // 40 px on the left one, 640 on the right
    activate(w);
    auto info = query();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->monitor_rect, (RectI{640, 0, 1280, 720}));
    EXPECT_TRUE(display::is_fullscreen(info, 1, 640, 0)) << "covers the right monitor";
    EXPECT_FALSE(display::is_fullscreen(info, 1, 0, 0)) << "the left one was chosen";

    // A window that overlaps no monitor gets no monitor rectangle.
    const auto off = window(-3000, -3000, 100, 100);
    activate(off);
    EXPECT_EQ(query()->monitor_rect, std::nullopt);

    // Removes both added monitors, since the server is shared by the tests that follow.
    xcb_randr_delete_monitor(wm_, root_, atom("LEFT"));
    xcb_randr_delete_monitor(wm_, root_, atom("RIGHT"));
}

}  // namespace
}  // namespace tavrel::platform
