// Where the indicator loop and the volume-key hook find this session's audio output, lock
// keys, power status and keyboard: the real ones where the desktop has them, else stand-ins,
// unless an executable installed its own first.

#include <cstdlib>
#include <mutex>

#include "platform/audio_endpoint.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/linux/pulse_audio_endpoints.hpp"
#include "platform/linux/sysfs_power_status.hpp"
#include "platform/linux/x11_lock_keys.hpp"
#include "platform/linux/x11_volume_keys.hpp"
#include "platform/lock_keys.hpp"
#include "platform/power_status.hpp"
#include "platform/sim/sim_lock_keys.hpp"

namespace tavrel::platform {

namespace {

// Used when no X display answers: install always fails, and the loop returns at once.
class NoKeyboardHook final : public KeyboardHookHost {
public:
    Status install(HookProc, std::function<bool()>) override { return error("no X display"); }
    void run_message_loop() override {}
};

// One mutex guards all four slots, so a setter and a getter on different threads never race on the
// same pointer.
std::mutex slots_mutex;

template <class T, class Make>
std::shared_ptr<T> get_or_make(std::shared_ptr<T>& slot, Make make) {
    std::lock_guard lock(slots_mutex);
    // The default is built lazily under the lock, so callers arriving at the same time share one
    // object and make() runs once per empty slot. The lock is held while make() connects to X.
    if (!slot) slot = make();
    return slot;
}

template <class T>
void put(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
    std::lock_guard lock(slots_mutex);
    // Replaces whatever is there, including a built default. Holders of the old pointer keep it
    // alive. Storing nullptr makes the next getter build a default again.
    slot = std::move(value);
}

std::shared_ptr<AudioEndpoints> audio_slot;
std::shared_ptr<LockKeys> lock_keys_slot;
std::shared_ptr<PowerStatus> power_slot;
std::shared_ptr<KeyboardHookHost> hook_slot;

}  // namespace

std::shared_ptr<AudioEndpoints> desktop_audio_endpoints() {
    return get_or_make(audio_slot, [] { return std::shared_ptr<AudioEndpoints>(std::make_shared<PulseAudioEndpoints>()); });
}
void set_desktop_audio_endpoints(std::shared_ptr<AudioEndpoints> endpoints) { put(audio_slot, std::move(endpoints)); }

std::shared_ptr<LockKeys> desktop_lock_keys() {
    return get_or_make(lock_keys_slot, []() -> std::shared_ptr<LockKeys> {
        // Falls back to simulated keys when there is no X server or no keyboard extension.
        if (auto x11 = X11LockKeys::open()) return x11;
        return std::make_shared<sim::SimLockKeys>();
    });
}
void set_desktop_lock_keys(std::shared_ptr<LockKeys> keys) { put(lock_keys_slot, std::move(keys)); }

std::shared_ptr<PowerStatus> desktop_power_status() {
    return get_or_make(power_slot, [] { return std::shared_ptr<PowerStatus>(std::make_shared<SysfsPowerStatus>()); });
}
void set_desktop_power_status(std::shared_ptr<PowerStatus> status) { put(power_slot, std::move(status)); }

std::shared_ptr<KeyboardHookHost> desktop_keyboard_hook() {
    return get_or_make(hook_slot, []() -> std::shared_ptr<KeyboardHookHost> {
        // Without an X connection, installing the hook fails with an error rather than failing
        // silently.
        if (auto x11 = X11VolumeKeys::open()) return x11;
        return std::make_shared<NoKeyboardHook>();
    });
}
void set_desktop_keyboard_hook(std::shared_ptr<KeyboardHookHost> hook) { put(hook_slot, std::move(hook)); }

}  // namespace tavrel::platform
