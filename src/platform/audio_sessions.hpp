#pragma once
// The audio sessions of the default output device, as the ringing detector reads them: which
// program each belongs to and how loud it is now.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform {

class AudioSession {
public:
    virtual ~AudioSession() = default;
    // The file name of the owning process's image (e.g. "Discord.exe"); nothing when it
    // cannot be found, and the session is then skipped.
    virtual std::optional<std::string> process_file_name() = 0;
    // The peak level since the last reading, 0 to 1; nothing when the meter cannot be read.
    virtual std::optional<float> peak() = 0;
};

// One view of the default output device's sessions; a new manager follows a change of device.
class AudioSessionManager {
public:
    virtual ~AudioSessionManager() = default;
    // Nothing when the sessions cannot be listed.
    virtual std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() = 0;
};

class AudioSessions {
public:
    virtual ~AudioSessions() = default;
    // Nothing when there is no device or no sound server.
    virtual std::unique_ptr<AudioSessionManager> open_default_render() = 0;
};

// The desktop's: PulseAudio's playback streams on Linux, unless the process replaced them
// (the headless host uses the simulated desktop's).
std::shared_ptr<AudioSessions> desktop_audio_sessions();
void set_desktop_audio_sessions(std::shared_ptr<AudioSessions> sessions);

}  // namespace tavrel::platform
