#pragma once
// The Windows desktop's facilities behind the platform interfaces (system_desktop.cpp).

#include <windows.h>

#include <functional>
#include <string>

#include "platform/audio_endpoint.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/launcher.hpp"
#include "platform/lock_keys.hpp"
#include "platform/power_status.hpp"

namespace tavrel::platform::win {

// The default render endpoint's master volume (Core Audio).
class CoreAudioEndpoints final : public AudioEndpoints {
public:
    Result<std::shared_ptr<EndpointVolume>> open_default_render_volume() override;
};

// GetKeyState's toggle bits.
class KeyStateLockKeys final : public LockKeys {
public:
    LockKeyStates toggles() override;
};

// GetSystemPowerStatus.
class SystemPowerStatus final : public PowerStatus {
public:
    Result<PowerStatusData> read() override;
};

// A WH_KEYBOARD_LL hook on the thread that installs it and runs its message loop. It sees every
// key, so `taking` plays no part.
class LowLevelKeyboardHook final : public KeyboardHookHost {
public:
    ~LowLevelKeyboardHook() override;
    Status install(HookProc proc, std::function<bool()> taking) override;
    void run_message_loop() override;
    // Any thread: ends run_message_loop.
    void stop();

private:
    static LRESULT CALLBACK hook_proc(int code, WPARAM wparam, LPARAM lparam);
    HookProc proc_;
    void* hook_ = nullptr;
    DWORD thread_ = 0;
};

// The foreground window and the monitor it is on.
class SystemForegroundWindow final : public ForegroundWindow {
public:
    std::optional<ForegroundInfo> query() override;
};

// The default handler of an address (ShellExecuteW "open").
class ShellLauncher final : public Launcher {
public:
    Status open(std::string_view target) override;
};

// GetLastError's text with its code as an HRESULT.
std::string last_os_error_text_here();

}  // namespace tavrel::platform::win
