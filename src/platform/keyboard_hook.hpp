#pragma once
// A desktop-wide keyboard hook: a procedure that sees key events before other programs do and
// says for each whether it goes on to them. Events carry the virtual-key codes and message
// numbers of the system's keyboard hook.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace tavrel::platform {

inline constexpr uint32_t kWmKeyDown = 0x100;
inline constexpr uint32_t kWmKeyUp = 0x101;
inline constexpr uint32_t kWmSysKeyDown = 0x104;
inline constexpr uint32_t kWmSysKeyUp = 0x105;

inline constexpr uint32_t kVkVolumeMute = 0xAD;
inline constexpr uint32_t kVkVolumeDown = 0xAE;
inline constexpr uint32_t kVkVolumeUp = 0xAF;

struct KeyEvent {
    int code = 0;          // the hook code; 0 is an ordinary key event
    uint32_t message = 0;  // kWmKeyDown, ...
    uint32_t vk = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class HookVerdict { pass, swallow };

using HookProc = std::function<HookVerdict(const KeyEvent&)>;

class KeyboardHookHost {
public:
    virtual ~KeyboardHookHost() = default;
    // `taking` says whether the program takes the volume keys at the moment. A host that sees
    // every key anyway may ignore it; one that has to ask the desktop for particular keys
    // holds them only while it is true, so the desktop keeps them otherwise.
    virtual Status install(HookProc proc, std::function<bool()> taking) = 0;
    // Any thread: what `taking` answers may have changed. A host that holds the keys only
    // while taking looks again at once rather than on a timer.
    virtual void taking_changed() {}
    // Blocks for as long as the hook lives; the procedure is called on this thread.
    virtual void run_message_loop() = 0;
};

// The X session's keyboard (the three volume keys only), unless an executable brought its own
// (the headless host).
std::shared_ptr<KeyboardHookHost> desktop_keyboard_hook();
void set_desktop_keyboard_hook(std::shared_ptr<KeyboardHookHost> hook);

}  // namespace tavrel::platform
