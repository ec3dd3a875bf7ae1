// Where the monitors find this session's audio output, lock keys, power status, keyboard,
// foreground window and default handler: the system's own, unless an executable installed its
// own first. The media session manager and the notification listener are the WinRT ones on
// Windows, which this build does not have yet: it uses the simulated desktop's, as Linux does
// without a session bus. Audio sessions are not listed yet either.

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <shellapi.h>

#include <mutex>

#include "platform/audio_endpoint.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/launcher.hpp"
#include "platform/lock_keys.hpp"
#include "platform/media_session.hpp"
#include "platform/notifications.hpp"
#include "platform/power_status.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/win/hresult.hpp"
#include "platform/win/system_desktop.hpp"
#include "platform/win/wide.hpp"

namespace tavrel::platform {

uint32_t current_process_id() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

namespace win {

// ---- the default output's volume (the Core Audio endpoint)

namespace {

class EndpointVolumeControl final : public EndpointVolume {
public:
    explicit EndpointVolumeControl(ComPtr<IAudioEndpointVolume> volume) : volume_(std::move(volume)) {}

    Result<float> level() override {
        float value = 0;
        if (HRESULT hr = volume_->GetMasterVolumeLevelScalar(&value); FAILED(hr)) return error(hresult_text(hr));
        return value;
    }
    Result<bool> muted() override {
        BOOL value = FALSE;
        if (HRESULT hr = volume_->GetMute(&value); FAILED(hr)) return error(hresult_text(hr));
        return value != FALSE;
    }
    Status set_level(float level) override {
        if (HRESULT hr = volume_->SetMasterVolumeLevelScalar(level, nullptr); FAILED(hr)) return error(hresult_text(hr));
        return {};
    }
    Status set_mute(bool muted) override {
        if (HRESULT hr = volume_->SetMute(muted ? TRUE : FALSE, nullptr); FAILED(hr)) return error(hresult_text(hr));
        return {};
    }

private:
    ComPtr<IAudioEndpointVolume> volume_;
};

}  // namespace

Result<std::shared_ptr<EndpointVolume>> CoreAudioEndpoints::open_default_render_volume() {
    // The calling thread joins the multi-threaded apartment; a thread already in one stays.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return error(hresult_text(init));
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    enumerator.put_void());
    if (FAILED(hr)) return error(hresult_text(hr));
    ComPtr<IMMDevice> device;
    if (hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put()); FAILED(hr))
        return error(hresult_text(hr));
    ComPtr<IAudioEndpointVolume> volume;
    if (hr = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.put_void()); FAILED(hr))
        return error(hresult_text(hr));
    return std::shared_ptr<EndpointVolume>(std::make_shared<EndpointVolumeControl>(std::move(volume)));
}

// ---- lock keys and power

LockKeyStates KeyStateLockKeys::toggles() {
    return {(::GetKeyState(VK_CAPITAL) & 1) != 0, (::GetKeyState(VK_NUMLOCK) & 1) != 0,
            (::GetKeyState(VK_SCROLL) & 1) != 0};
}

Result<PowerStatusData> SystemPowerStatus::read() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return error(last_os_error_text_here());
    return PowerStatusData{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent};
}

// ---- the low-level keyboard hook

namespace {
std::mutex hook_mutex;
LowLevelKeyboardHook* active_hook = nullptr;  // the one whose thread runs the hook
}  // namespace

LowLevelKeyboardHook::~LowLevelKeyboardHook() {
    if (hook_) ::UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    std::lock_guard lock(hook_mutex);
    if (active_hook == this) active_hook = nullptr;
}

Status LowLevelKeyboardHook::install(HookProc proc, std::function<bool()>) {
    proc_ = std::move(proc);
    {
        std::lock_guard lock(hook_mutex);
        active_hook = this;
    }
    HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &LowLevelKeyboardHook::hook_proc, ::GetModuleHandleW(nullptr), 0);
    if (!hook) return error(last_os_error_text_here());
    hook_ = hook;
    thread_ = ::GetCurrentThreadId();
    return {};
}

void LowLevelKeyboardHook::run_message_loop() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void LowLevelKeyboardHook::stop() {
    if (thread_) ::PostThreadMessageW(thread_, WM_QUIT, 0, 0);
}

LRESULT CALLBACK LowLevelKeyboardHook::hook_proc(int code, WPARAM wparam, LPARAM lparam) {
    LowLevelKeyboardHook* self;
    {
        std::lock_guard lock(hook_mutex);
        self = active_hook;
    }
    if (code == HC_ACTION && self && self->proc_) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        const KeyEvent event{code, static_cast<uint32_t>(wparam), static_cast<uint32_t>(key->vkCode)};
        if (self->proc_(event) == HookVerdict::swallow) return 1;
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// ---- the foreground window

std::optional<ForegroundInfo> SystemForegroundWindow::query() {
    HWND window = ::GetForegroundWindow();
    if (!window) return std::nullopt;
    ForegroundInfo info;
    info.zoomed = ::IsZoomed(window) != FALSE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    info.pid = pid;
    wchar_t name[256];
    if (int n = ::GetClassNameW(window, name, 256); n > 0) info.class_name = narrow(std::wstring_view(name, n));
    RECT frame;
    if (::GetWindowRect(window, &frame))
        info.window_rect = RectI{frame.left, frame.top, frame.right, frame.bottom};
    if (HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONULL)) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (::GetMonitorInfoW(monitor, &mi))
            info.monitor_rect = RectI{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
    }
    return info;
}

// ---- the default handler

Status ShellLauncher::open(std::string_view target) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return error(last_os_error_text_here());
    return {};
}

std::string last_os_error_text_here() {
    return hresult_text(HRESULT_FROM_WIN32(::GetLastError()));
}

}  // namespace win

// ---- the slots

namespace {

class NoAudioSessions final : public AudioSessions {
public:
    std::unique_ptr<AudioSessionManager> open_default_render() override { return nullptr; }
};

std::mutex slots_mutex;

template <class T, class Make>
std::shared_ptr<T> get_or_make(std::shared_ptr<T>& slot, Make make) {
    std::lock_guard lock(slots_mutex);
    if (!slot) slot = make();
    return slot;
}

template <class T>
void put(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
    std::lock_guard lock(slots_mutex);
    slot = std::move(value);
}

std::shared_ptr<AudioEndpoints> audio_slot;
std::shared_ptr<AudioSessions> sessions_slot;
std::shared_ptr<LockKeys> lock_keys_slot;
std::shared_ptr<PowerStatus> power_slot;
std::shared_ptr<KeyboardHookHost> hook_slot;
std::shared_ptr<ForegroundWindow> foreground_slot;
std::shared_ptr<Launcher> launcher_slot;
std::shared_ptr<MediaSessions> media_slot;
std::shared_ptr<NotificationPlatform> notifications_slot;

}  // namespace

std::shared_ptr<AudioEndpoints> desktop_audio_endpoints() {
    return get_or_make(audio_slot, [] { return std::shared_ptr<AudioEndpoints>(std::make_shared<win::CoreAudioEndpoints>()); });
}
void set_desktop_audio_endpoints(std::shared_ptr<AudioEndpoints> endpoints) { put(audio_slot, std::move(endpoints)); }

std::shared_ptr<AudioSessions> desktop_audio_sessions() {
    return get_or_make(sessions_slot, [] { return std::shared_ptr<AudioSessions>(std::make_shared<NoAudioSessions>()); });
}
void set_desktop_audio_sessions(std::shared_ptr<AudioSessions> sessions) { put(sessions_slot, std::move(sessions)); }

std::shared_ptr<LockKeys> desktop_lock_keys() {
    return get_or_make(lock_keys_slot, [] { return std::shared_ptr<LockKeys>(std::make_shared<win::KeyStateLockKeys>()); });
}
void set_desktop_lock_keys(std::shared_ptr<LockKeys> keys) { put(lock_keys_slot, std::move(keys)); }

std::shared_ptr<PowerStatus> desktop_power_status() {
    return get_or_make(power_slot, [] { return std::shared_ptr<PowerStatus>(std::make_shared<win::SystemPowerStatus>()); });
}
void set_desktop_power_status(std::shared_ptr<PowerStatus> status) { put(power_slot, std::move(status)); }

std::shared_ptr<KeyboardHookHost> desktop_keyboard_hook() {
    return get_or_make(hook_slot,
                       [] { return std::shared_ptr<KeyboardHookHost>(std::make_shared<win::LowLevelKeyboardHook>()); });
}
void set_desktop_keyboard_hook(std::shared_ptr<KeyboardHookHost> hook) { put(hook_slot, std::move(hook)); }

std::shared_ptr<ForegroundWindow> desktop_foreground() {
    return get_or_make(foreground_slot,
                       [] { return std::shared_ptr<ForegroundWindow>(std::make_shared<win::SystemForegroundWindow>()); });
}
void set_desktop_foreground(std::shared_ptr<ForegroundWindow> foreground) { put(foreground_slot, std::move(foreground)); }

std::shared_ptr<Launcher> desktop_launcher() {
    return get_or_make(launcher_slot, [] { return std::shared_ptr<Launcher>(std::make_shared<win::ShellLauncher>()); });
}
void set_desktop_launcher(std::shared_ptr<Launcher> launcher) { put(launcher_slot, std::move(launcher)); }

std::shared_ptr<MediaSessions> desktop_media_sessions() {
    return get_or_make(media_slot, [] { return std::shared_ptr<MediaSessions>(sim::desktop_media_sessions()); });
}
void set_desktop_media_sessions(std::shared_ptr<MediaSessions> sessions) { put(media_slot, std::move(sessions)); }

std::shared_ptr<NotificationPlatform> desktop_notifications() {
    return get_or_make(notifications_slot,
                       [] { return std::shared_ptr<NotificationPlatform>(sim::desktop_notifications()); });
}
void set_desktop_notifications(std::shared_ptr<NotificationPlatform> platform) {
    put(notifications_slot, std::move(platform));
}

}  // namespace tavrel::platform
