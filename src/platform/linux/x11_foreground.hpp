#pragma once
// The foreground window of an X11 session, read through the window manager's EWMH hints:
// the active window, its maximised state, owner pid, class and frame, and the RandR monitor
// it is on. Desktop and dock windows report the class names of the desktop's shell windows.

#include <memory>

#include "platform/foreground.hpp"

namespace tavrel::platform {

class X11ForegroundWindow final : public ForegroundWindow {
public:
    // Connects to `display` (nullptr: $DISPLAY); nothing when no X server answers.
    static std::unique_ptr<X11ForegroundWindow> open(const char* display = nullptr);
    ~X11ForegroundWindow() override;

    // An xcb connection may be shared by threads, so this may be called from any of them.
    std::optional<ForegroundInfo> query() override;

    struct Impl;

private:
    explicit X11ForegroundWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::platform
