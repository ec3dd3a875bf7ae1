#pragma once
// Audio sessions over the PulseAudio API (PulseAudio itself, or PipeWire's pulse server): the
// playback streams (sink inputs) of the default output device, each named by its application,
// with its peak level from a peak-detecting record stream on that stream alone.

#include <memory>

#include "platform/audio_sessions.hpp"

namespace tavrel::platform {

class PulseAudioSessions final : public AudioSessions {
public:
    // Connects to the server the environment names ($PULSE_SERVER, else the user's); nothing
    // when none answers.
    std::unique_ptr<AudioSessionManager> open_default_render() override;
};

}  // namespace tavrel::platform
