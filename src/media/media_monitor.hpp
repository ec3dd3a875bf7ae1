#pragma once
// The now-playing media monitor: follows the desktop's current media session, tells the page
// what plays ("media", "media-art") and carries out its transport commands.
//
// `MediaMonitor` is the loop's logic, one poll or one command at a time, so tests drive it
// with a manual clock; `media_thread` is the thread around it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"
#include "media/media_command.hpp"
#include "platform/media_session.hpp"

namespace tavrel::media {

inline constexpr std::chrono::milliseconds kCommandWait{500};
inline constexpr std::chrono::milliseconds kCommandPause{150};
inline constexpr std::chrono::seconds kManagerRetry{2};
inline constexpr std::chrono::seconds kResendAfter{10};
inline constexpr double kMaxDriftMs = 1500.0;
inline constexpr int kArtRepeatPolls = 3;
inline constexpr std::string_view kDefaultArtType = "image/png";

// The now-playing record, the payload of "media".
struct MediaInfo {
    std::string key;  // source + "|" + title + "|" + artist
    std::string title;
    std::string artist;
    std::string album;
    std::string source;  // the player's application id
    bool playing = false;
    double positionMs = 0;
    double durationMs = 0;
};

// The "media" payload, members in their fixed order; a non-finite number is written as null.
Json media_json(const MediaInfo& info);

// Sends "media" with the record, or null for nothing.
void emit_media(const EmitFn& emit, const MediaInfo* info);

// Reads the session's thumbnail and sends "media-art" {key, url}; sends nothing when any step
// fails or the track has no thumbnail.
void emit_media_art(const EmitFn& emit, platform::MediaSession& session, const std::string& key);

class MediaMonitor {
public:
    MediaMonitor(std::shared_ptr<platform::MediaSessionManager> manager, EmitFn emit,
                 Clock& clock);

    // Reads the current session and sends what changed.
    void poll();

    // Carries out one command, then polls. A transport command is followed by a short pause
    // so the player can take it before the poll; without a session it is dropped.
    void on_command(const MediaCommand& command);

private:
    struct Sent {
        MediaInfo info;
        std::chrono::steady_clock::duration at;
    };

    void no_media();
    bool unchanged_for_page(const MediaInfo& info, std::chrono::steady_clock::duration now) const;

    std::shared_ptr<platform::MediaSessionManager> manager_;
    EmitFn emit_;
    Clock& clock_;

    std::optional<Sent> last_sent_;
    bool saw_media_ = false;
    std::optional<std::string> art_key_;
    int art_countdown_ = 0;
};

// Asks for the session manager until it is given, pausing between attempts.
std::shared_ptr<platform::MediaSessionManager> obtain_manager(platform::MediaSessions& sessions,
                                                              Clock& clock);

// The media loop: polls about twice a second and takes commands as they come; returns once
// every sender of the command channel is gone.
void media_thread(std::shared_ptr<platform::MediaSessions> sessions,
                  Receiver<MediaCommand> commands, EmitFn emit,
                  Clock& clock = SystemClock::instance());

}  // namespace tavrel::media
