#pragma once
// The loop behind the island's volume, lock-key and battery indicators. Every tick it decides
// whether the island takes the volume keys (REPLACE_OSD), holds the default output's volume
// control, carries out the queued volume commands and reports what changed as "osd" events:
//
//   {kind: "volume", level, muted} | {kind: "lock", key: "caps"|"num"|"scroll", on}
//   | {kind: "battery", percent, charging}
//
// `SystemIndicators` is one tick, driven by tests with a manual clock; `system_thread` is the
// thread around it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"
#include "platform/audio_endpoint.hpp"
#include "platform/lock_keys.hpp"
#include "platform/power_status.hpp"
#include "shell/app.hpp"
#include "system/volume_commands.hpp"

namespace tavrel::system {

inline constexpr std::chrono::milliseconds kTick{100};
// A volume control this young stays in use (the age included); an older one is renewed, which
// follows a change of the default output.
inline constexpr std::chrono::seconds kEndpointKeep{3};
// The power status is asked for when more than this has passed since the last look.
inline constexpr std::chrono::seconds kBatteryEvery{2};
inline constexpr float kVolumeStep = 0.02f;

// One step up or down on the 2% grid, in 32-bit floats, halves away from zero, within 0..1.
float step_level(float level, bool up);

// The "volume" level as JSON: the shortest decimal that reads back as the same 32-bit float
// (0.52, not 0.5199999809265137); null when not finite.
Json osd_level(float level);

Json osd_volume(float level, bool muted);
Json osd_lock(std::string_view key, bool on);
Json osd_battery(int percent, bool charging);

// What a tick reaches.
struct SystemDevices {
    std::shared_ptr<platform::AudioEndpoints> audio;
    std::shared_ptr<platform::LockKeys> lock_keys;
    std::shared_ptr<platform::PowerStatus> power;

    // The desktop's own: the sound server, the X keyboard, /sys/class/power_supply.
    static SystemDevices desktop();
};

class SystemIndicators {
public:
    SystemIndicators(SystemDevices devices, SettingFn setting, std::function<bool()> island_visible,
                     EmitFn emit, OsdFlag& replace_osd, Clock& clock);

    // One tick, without the pause before it.
    void tick(Receiver<VolumeCommand>& commands);

private:
    struct Reading {
        float level = 0;
        bool muted = false;
    };

    void refresh_endpoint(std::chrono::steady_clock::duration now);
    // Carries out one command on the held control; a failed read or unmute skips it.
    void carry_out(const VolumeCommand& command);
    void report_volume(bool volume_osd, bool command_ran);
    void report_lock_keys();
    void report_battery(std::chrono::steady_clock::duration now);
    void send(const Json& payload) const;

    SystemDevices devices_;
    SettingFn setting_;
    std::function<bool()> island_visible_;
    EmitFn emit_;
    OsdFlag& replace_osd_;
    Clock& clock_;

    std::shared_ptr<platform::EndpointVolume> endpoint_;
    std::chrono::steady_clock::duration endpoint_at_{};
    std::optional<Reading> previous_;
    std::optional<platform::LockKeyStates> previous_keys_;
    std::optional<bool> previous_charging_;
    // None until the first tick, which therefore checks at once.
    std::optional<std::chrono::steady_clock::duration> battery_checked_at_;
};

// Whether the window `main` is shown; a missing window or a failed query counts as not.
bool island_shown(const shell::App& app);

// The loop: a tick every 100 ms until the process ends. The settings store must be registered.
void system_thread(const shell::App& app, Receiver<VolumeCommand> commands, SystemDevices devices,
                   Clock& clock = SystemClock::instance());

}  // namespace tavrel::system
