#pragma once
// The volume-key hook: while the island's own volume indicator replaces the desktop's, the
// three volume keys do not reach other programs; each press becomes a VolumeCommand for the
// indicator loop instead. It sees keys but keeps, logs and forwards nothing but those three.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/keyboard_hook.hpp"
#include "system/volume_commands.hpp"

namespace tavrel::system {

struct HookDecision {
    platform::HookVerdict verdict = platform::HookVerdict::pass;
    std::optional<uint32_t> push_kind;  // the command to queue, if any
    friend bool operator==(const HookDecision&, const HookDecision&) = default;
};

// What the hook does with one key event.
HookDecision volume_key_decision(const platform::KeyEvent& event, bool replace_osd);

// The hook procedure: decides on REPLACE_OSD as it stands and queues on `queue`.
platform::HookVerdict volume_key_hook(const platform::KeyEvent& event, const VolumeQueue& queue,
                                      const OsdFlag& replace_osd);

// The thread body: installs the hook and runs its message loop for as long as the process
// lives, telling the host whenever `replace_osd` changes. When the hook cannot be installed it
// writes one diagnostic line and returns.
void keyboard_hook_thread(std::shared_ptr<platform::KeyboardHookHost> host,
                          const VolumeQueue& queue = VOLUME_COMMANDS,
                          OsdFlag& replace_osd = REPLACE_OSD);

}  // namespace tavrel::system
