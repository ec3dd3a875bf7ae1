/*
 * Filters global keyboard events: only the three volume keys, and only while the island's
 * indicator replaces the desktop's, are kept from other programs, and each press queues the
 * matching volume command. `keyboard_hook_thread` installs the filter, wires REPLACE_OSD changes
 * to the host and then blocks in the host's message loop.
 */
#include "system/volume_key_hook.hpp"

#include "base/log.hpp"

namespace tavrel::system {

using platform::HookVerdict;

HookDecision volume_key_decision(const platform::KeyEvent& event, bool replace_osd) {
    // An event with a nonzero `code` passes untouched.
    if (event.code != 0 || !replace_osd) return {};
    if (event.vk != platform::kVkVolumeMute && event.vk != platform::kVkVolumeDown &&
        event.vk != platform::kVkVolumeUp)
        return {};
    switch (event.message) {
        case platform::kWmKeyDown:
        case platform::kWmSysKeyDown:
            // up 0, down 1, mute 2
            return {HookVerdict::swallow, platform::kVkVolumeUp - event.vk};
        case platform::kWmKeyUp:
        case platform::kWmSysKeyUp:
            // Releases are swallowed too, so other programs never see a release without its press;
            // they queue nothing.
            return {HookVerdict::swallow, std::nullopt};
        default:
            return {};
    }
}

HookVerdict volume_key_hook(const platform::KeyEvent& event, const VolumeQueue& queue,
                            const OsdFlag& replace_osd) {
    const HookDecision d = volume_key_decision(event, replace_osd.load());
    // These kinds ignore the level, so 0 is sent.
    if (d.push_kind) queue.send(*d.push_kind, 0);
    return d.verdict;
}

void keyboard_hook_thread(std::shared_ptr<platform::KeyboardHookHost> host, const VolumeQueue& queue,
                          OsdFlag& replace_osd) {
    Status installed = host
        ? host->install([&queue, &replace_osd](const platform::KeyEvent& e) { return volume_key_hook(e, queue, replace_osd); },
                        [&replace_osd] { return replace_osd.load(); })
        : Status(error("no keyboard hook on this desktop"));
    if (!installed) {
        diag("keyboard hook: " + installed.error());
        return;
    }
    // A host that asks the desktop for the keys only while they are taken hears of each change.
    replace_osd.watch([host] { host->taking_changed(); });
    host->run_message_loop();
}

}  // namespace tavrel::system
