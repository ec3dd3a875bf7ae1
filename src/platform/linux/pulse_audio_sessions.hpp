#pragma once
// Audio sessions over the PulseAudio API (PulseAudio itself, or PipeWire's pulse server): the
// playback streams (sink inputs) of the default output device, each named by its application,
// with its peak level from a peak-detecting record stream on that stream alone. While a manager
// looks, one more record stream on the output's monitor keeps the output mixing in short blocks,
// so that a stream that starts sounding is heard at once rather than up to 2 s later.

#include <memory>
#include <mutex>

#include "platform/audio_sessions.hpp"

namespace tavrel::platform {

class PulseAudioSessions final : public AudioSessions {
public:
    // Connects to the server the environment names ($PULSE_SERVER, else the user's); nothing
    // when none answers. While that connection lasts, each new manager goes on with it and
    // with the meters it runs: every look follows the default output anew anyway, and a meter
    // started afresh on a stream that already plays stays silent for its first seconds.
    std::unique_ptr<AudioSessionManager> open_default_render() override;

    struct Shared;

private:
    std::mutex mutex_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrel::platform
