#pragma once
// The default audio output's master volume, as the indicator loop uses it: a level from 0 to 1
// and a mute switch. A control is obtained for the output that is the default at that moment;
// it keeps talking to that output.

#include <memory>

#include "base/result.hpp"

namespace tavrel::platform {

class EndpointVolume {
public:
    virtual ~EndpointVolume() = default;
    virtual Result<float> level() = 0;  // 0..1
    virtual Result<bool> muted() = 0;
    virtual Status set_level(float level) = 0;
    virtual Status set_mute(bool muted) = 0;
};

class AudioEndpoints {
public:
    virtual ~AudioEndpoints() = default;
    // Fails when there is no sound server or no output device.
    virtual Result<std::shared_ptr<EndpointVolume>> open_default_render_volume() = 0;
};

// No output at all: for sessions without a sound server.
class NoAudioEndpoints final : public AudioEndpoints {
public:
    Result<std::shared_ptr<EndpointVolume>> open_default_render_volume() override {
        return error("no sound server");
    }
};

// The sound server of this session (PulseAudio, or PipeWire's pulse server), unless an
// executable brought its own (the headless host: the simulated desktop).
std::shared_ptr<AudioEndpoints> desktop_audio_endpoints();
void set_desktop_audio_endpoints(std::shared_ptr<AudioEndpoints> endpoints);

}  // namespace tavrel::platform
