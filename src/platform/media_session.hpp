#pragma once
// The desktop's now-playing media session, as the media loop uses it: one manager that names
// the current session, the session's track, player, play state and timeline, its thumbnail,
// and the four transport calls. Text handed out here is valid UTF-8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace tavrel::platform {

// Times of the session timeline are in 100-ns units ("ticks").
inline constexpr int64_t kTicksPerMs = 10'000;

// 100-ns units since 1601-01-01 UTC, the form of LastUpdatedTime.
inline constexpr int64_t kFiletimeUnixEpoch = 116'444'736'000'000'000;
inline int64_t filetime_now(Clock& clock) {
    return kFiletimeUnixEpoch + clock.now_unix_ms() * kTicksPerMs;
}

enum class PlaybackStatus : int32_t {
    closed = 0,
    opened = 1,
    changing = 2,
    stopped = 3,
    playing = 4,
    paused = 5,
};

struct MediaProperties {
    std::string title;
    std::string artist;
    std::string album;
};

struct MediaTimeline {
    int64_t end_ticks = 0;
    // The position at last_updated_filetime; a playing session moves on from there.
    int64_t position_ticks = 0;
    int64_t last_updated_filetime = 0;
};

// The thumbnail's stream, read in full.
struct MediaThumbnail {
    std::vector<uint8_t> bytes;
    // The stream's content type; may be empty; nothing when it cannot be read.
    std::optional<std::string> content_type;
};

class MediaSession {
public:
    virtual ~MediaSession() = default;
    virtual Result<MediaProperties> media_properties() = 0;
    virtual Result<std::string> source_app_id() = 0;
    virtual Result<PlaybackStatus> playback_status() = 0;
    virtual Result<MediaTimeline> timeline() = 0;
    // Reads the properties again and opens their thumbnail; nothing when the track has none.
    virtual Result<std::optional<MediaThumbnail>> thumbnail() = 0;

    virtual Status toggle_play_pause() = 0;
    virtual Status skip_next() = 0;
    virtual Status skip_previous() = 0;
    virtual Status change_playback_position(int64_t ticks) = 0;
};

class MediaSessionManager {
public:
    virtual ~MediaSessionManager() = default;
    // Null when no session is current.
    virtual Result<std::shared_ptr<MediaSession>> current_session() = 0;
};

// Where the manager comes from; asking may fail (the loop keeps asking).
class MediaSessions {
public:
    virtual ~MediaSessions() = default;
    virtual Result<std::shared_ptr<MediaSessionManager>> request_manager() = 0;
};

// The media sessions of this process's desktop: the players on the session bus when a bus
// answers, else the simulated desktop's; an executable may bring its own (the headless host
// keeps the simulated one, which its control lines script).
std::shared_ptr<MediaSessions> desktop_media_sessions();
void set_desktop_media_sessions(std::shared_ptr<MediaSessions> sessions);

}  // namespace tavrel::platform
