#pragma once
// The volume keys of an X11 session as a keyboard hook: XF86AudioRaiseVolume,
// XF86AudioLowerVolume and XF86AudioMute are grabbed on the root window while the program
// takes them and released otherwise, so the desktop has them whenever the program does not.
// No other key is asked for; an event of another key that arrives during a grab is dropped
// unseen. A grab another program already holds is the install error.

#include <memory>

#include "platform/keyboard_hook.hpp"

namespace tavrel::platform {

class X11VolumeKeys final : public KeyboardHookHost {
public:
    // Connects to `display` (nullptr: $DISPLAY); nothing when no X server answers.
    static std::unique_ptr<X11VolumeKeys> open(const char* display = nullptr);
    ~X11VolumeKeys() override;

    Status install(HookProc proc, std::function<bool()> taking) override;
    void taking_changed() override;
    // Sleeps until a key event or taking_changed; returns when the X connection breaks.
    void run_message_loop() override;

    struct Impl;

private:
    explicit X11VolumeKeys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::platform
