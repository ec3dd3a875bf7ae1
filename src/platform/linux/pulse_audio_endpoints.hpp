#pragma once
// The default output's master volume on the session's sound server: the default sink's
// volume, mapped linearly so that 0..1 spans silence to the sink's normal (100%) volume, and
// its mute switch. A control stays with the sink that was the default when it was obtained.
// Its readings come from what the server last said of the sink, asked again only after the
// server announces a change of it (or after a change of our own).

#include <memory>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio_endpoint.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace tavrel::platform {

struct PulseSession;

class PulseAudioEndpoints final : public AudioEndpoints {
public:
    // Connects on first use and again after the server has gone.
    Result<std::shared_ptr<EndpointVolume>> open_default_render_volume() override;

private:
    std::mutex mutex_;
    std::shared_ptr<PulseSession> session_;
    // Asked for every tick while there is no server: each attempt starts an event thread, so
    // attempts are spaced out.
    std::optional<std::chrono::steady_clock::time_point> failed_at_;
};

// The level of a sink volume: its loudest channel against the normal volume, within 0..1.
float level_of_volume(uint32_t max_channel_volume);
// The loudest channel's volume for a level.
uint32_t volume_of_level(float level);

}  // namespace tavrel::platform
