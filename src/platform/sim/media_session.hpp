#pragma once
// The simulated desktop's media session: a scriptable player that tests and the headless host
// drive in-process. It behaves as a simple player would (toggling pauses and resumes, a seek
// moves the position, next and previous step through a playlist), can be told to fail any
// call, and records every transport call it receives. Safe to script from one thread while
// the media loop reads it on another.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "platform/media_session.hpp"

namespace tavrel::platform::sim {

enum class MediaCall {
    request_manager,
    current_session,
    media_properties,
    source_app_id,
    playback_status,
    timeline,
    thumbnail,
    toggle_play_pause,
    skip_next,
    skip_previous,
    change_playback_position,
};

std::string_view media_call_name(MediaCall call);
std::optional<MediaCall> media_call_from_name(std::string_view name);

struct SimTrack {
    std::string title;
    std::string artist;
    std::string album;
    int64_t end_ticks = 0;
    // Nothing: the track has no thumbnail.
    std::optional<MediaThumbnail> thumbnail;
};

struct SimSessionState {
    std::string source;
    std::vector<SimTrack> playlist;  // never empty
    size_t index = 0;
    PlaybackStatus status = PlaybackStatus::playing;
    int64_t position_ticks = 0;
    int64_t last_updated_filetime = 0;

    const SimTrack& track() const { return playlist[index]; }
};

// A transport call the session received; `ticks` only for change_playback_position.
struct TransportCall {
    MediaCall call;
    int64_t ticks = 0;
    bool ok = true;
    bool operator==(const TransportCall&) const = default;
};

class SimMediaSessions final : public MediaSessions {
public:
    static constexpr int kAlways = -1;

    explicit SimMediaSessions(Clock& clock);

    // A new player session becomes current, at the start of the playlist's first track.
    void open_session(std::string source, std::vector<SimTrack> playlist,
                      PlaybackStatus status = PlaybackStatus::playing);
    void open_session(std::string source, SimTrack track,
                      PlaybackStatus status = PlaybackStatus::playing);
    // No session is current; handles to the old one fail from now on.
    void close_session();

    // The following change the current session and do nothing without one.
    // Replaces the current track and starts it from 0.
    void set_track(SimTrack track);
    void set_source(std::string source);
    void set_status(PlaybackStatus status);
    void set_thumbnail(std::optional<MediaThumbnail> thumbnail);
    // The player reports this position now.
    void set_position(int64_t ticks);
    // The raw timeline as the player would report it.
    void set_timeline(MediaTimeline timeline);

    // The next `times` calls of that kind fail (kAlways: until cleared).
    void fail(MediaCall call, int times = kAlways);
    void clear_failures();

    std::optional<SimSessionState> session() const;
    std::vector<TransportCall> transport_calls() const;
    void clear_transport_calls();

    Result<std::shared_ptr<MediaSessionManager>> request_manager() override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace tavrel::platform::sim
