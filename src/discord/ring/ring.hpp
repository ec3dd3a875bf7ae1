#pragma once
// The incoming-call ringing detector: four times a second it takes the loudest audio session of
// a Discord process and decides from the timing of the sound whether Discord is ringing, and
// sends "discord-ringing" (a boolean) when that decision changes.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/ports.hpp"
#include "platform/audio_sessions.hpp"

namespace tavrel::discord_ring {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::string_view RINGING_EVENT = "discord-ringing";
inline constexpr std::chrono::milliseconds PASS_PERIOD{250};
inline constexpr float AUDIBLE_ABOVE = 0.01f;
inline constexpr std::chrono::milliseconds RINGING_AFTER{2200};
inline constexpr std::chrono::milliseconds SILENCE_ALLOWED{1500};
inline constexpr std::chrono::seconds MANAGER_AGE{10};

// The sound's timing; `step` answers the new value for each pass.
class RingState {
public:
    bool step(Duration now, float peak);

private:
    std::optional<Duration> ring_start_;
    std::optional<Duration> last_audible_;
};

// A process image name that is Discord's: its last path part, lower-cased, begins "discord".
bool is_discord_process(std::string_view file_name);

class RingDetector {
public:
    RingDetector(SettingFn setting, std::shared_ptr<platform::AudioSessions> audio, Clock& clock, EmitFn emit)
        : setting_(std::move(setting)), audio_(std::move(audio)), clock_(clock), emit_(std::move(emit)) {}

    // One pass without the sleep before it.
    void pass();
    bool ringing() const { return ringing_; }

private:
    SettingFn setting_;
    std::shared_ptr<platform::AudioSessions> audio_;
    Clock& clock_;
    EmitFn emit_;
    std::unique_ptr<platform::AudioSessionManager> manager_;
    Duration manager_made_{};
    RingState state_;
    bool ringing_ = false;
};

// Sleeps 250 ms before each pass, forever.
[[noreturn]] void run_ring_detector(RingDetector& detector, Clock& clock);

// The thread body over `audio` and the system clock.
[[noreturn]] void discord_ring_loop(SettingFn setting, std::shared_ptr<platform::AudioSessions> audio, EmitFn emit);

}  // namespace tavrel::discord_ring
