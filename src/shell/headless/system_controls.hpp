#pragma once
// The headless host's control lines for the simulated desktop's audio output, lock keys,
// power status and keyboard: a test changes them as the user or another program would and
// reads back what the program did.
//
//   volume       {level?, muted?}           the default output changes (another program);
//                                            answers volume-state
//   volume-state {}                          {level, muted, device, acquisitions}
//   volume-swap  {level?, muted?}            a new default output; answers volume-state
//   volume-fail  {call: name | null, times?} the next `times` calls fail (absent: every one;
//                                            0 clears); null clears all. call: acquire, level,
//                                            muted, set_level, set_mute
//   volume-calls {clear?}                    the set calls the program made, oldest first:
//                                            [{call, level | muted, ok, device}]
//   lock-keys    {caps?, num?, scroll?}      toggles the keys to these states; answers all three
//   power        {acLineStatus?, batteryFlag?, batteryLifePercent?}   the power status
//                                            fields (0..255); answers all three
//   power-fail   {error: text | null}        every later read fails with `error`
//   volume-key   {key: "up"|"down"|"mute", message?: "down"|"up"|"sysdown"|"sysup"}
//                                            one key event through the keyboard hook;
//                                            answers "pass" or "swallow", or fails when no
//                                            hook runs

#include <memory>

#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_keyboard_hook.hpp"
#include "platform/sim/sim_lock_keys.hpp"
#include "shell/headless/controls.hpp"

namespace tavrel::shell::headless {

struct SimSystem {
    std::shared_ptr<platform::sim::SimAudioEndpoints> audio = std::make_shared<platform::sim::SimAudioEndpoints>();
    std::shared_ptr<platform::sim::SimLockKeys> lock_keys = std::make_shared<platform::sim::SimLockKeys>();
    std::shared_ptr<platform::sim::SimPowerStatus> power = std::make_shared<platform::sim::SimPowerStatus>();
    std::shared_ptr<platform::sim::SimKeyboardHook> keyboard = std::make_shared<platform::sim::SimKeyboardHook>();
};

void add_system_controls(ControlRegistry& registry, const SimSystem& sim);

// The host's own: makes a simulated system the desktop's and adds the lines to the process's
// registry.
void use_system_controls();

}  // namespace tavrel::shell::headless
