#pragma once
// The window the user is working in, as far as the fullscreen test needs to know it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrel::platform {

// Screen rectangle in physical pixels; right and bottom are one past the last pixel.
struct RectI {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    friend bool operator==(const RectI&, const RectI&) = default;
};

struct ForegroundInfo {
    bool zoomed = false;  // maximised both ways
    uint32_t pid = 0;     // 0 when the owner is unknown
    // Nothing when the class could not be read. The desktop and the taskbar report the
    // class names of the shell windows ("Progman", "Shell_TrayWnd", ...).
    std::optional<std::string> class_name;
    std::optional<RectI> window_rect;   // the frame, nothing when it could not be read
    std::optional<RectI> monitor_rect;  // the whole monitor the window is on, if any
    friend bool operator==(const ForegroundInfo&, const ForegroundInfo&) = default;
};

class ForegroundWindow {
public:
    virtual ~ForegroundWindow() = default;
    // Nothing when no window has the focus.
    virtual std::optional<ForegroundInfo> query() = 0;
};

// Never a window: for sessions where the foreground cannot be seen (no X display).
class NoForegroundWindow final : public ForegroundWindow {
public:
    std::optional<ForegroundInfo> query() override { return std::nullopt; }
};

uint32_t current_process_id();

// The foreground of this process's desktop: the X server's when one answers, else never a
// window, unless an executable brought its own (the headless host: the simulated desktop).
std::shared_ptr<ForegroundWindow> desktop_foreground();
void set_desktop_foreground(std::shared_ptr<ForegroundWindow> foreground);

}  // namespace tavrel::platform
