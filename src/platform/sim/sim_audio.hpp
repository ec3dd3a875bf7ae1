#pragma once
// The simulated desktop's audio output: a default device with a level and a mute switch that
// tests and the headless host set as another program would, a device swap (a control obtained
// before keeps talking to the old device), calls made to fail on demand, and a record of the
// set calls the program made. Safe to script from one thread while the loop uses it on another.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/audio_endpoint.hpp"

namespace tavrel::platform::sim {

enum class AudioCall { acquire, level, muted, set_level, set_mute };

std::string_view audio_call_name(AudioCall call);
std::optional<AudioCall> audio_call_from_name(std::string_view name);

struct SimAudioDevice {
    float level = 1.0f;
    bool muted = false;
};

// A set call the program made: the value asked for and whether it went through.
struct AudioSetCall {
    AudioCall call = AudioCall::set_level;
    float level = 0;  // set_level
    bool muted = false;  // set_mute
    bool ok = true;
    int device = 0;
};

class SimAudioEndpoints final : public AudioEndpoints {
public:
    SimAudioEndpoints();

    Result<std::shared_ptr<EndpointVolume>> open_default_render_volume() override;

    // The default device now, as another program would change it.
    SimAudioDevice device() const;
    void set_device(SimAudioDevice state);
    // A new default device; its number is returned.
    int swap_device(SimAudioDevice state);
    // The next `times` calls of that kind fail (nothing: every one; 0 clears).
    void fail(AudioCall call, std::optional<int> times = std::nullopt);
    void clear_failures();
    int acquisitions() const;
    std::vector<AudioSetCall> set_calls(bool clear = false);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tavrel::platform::sim
