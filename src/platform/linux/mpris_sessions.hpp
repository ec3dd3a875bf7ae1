#pragma once
// The media session of a Linux desktop: the players that publish themselves on the session
// D-Bus under org.mpris.MediaPlayer2.*. The players' state is kept by the bus's signals and read
// with short synchronous calls only where they leave it in doubt; each poll names the current
// player: the one that is playing, else the one whose state changed last, else the first by bus
// name. No bus or no player is no session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "platform/media_session.hpp"

namespace tavrel::platform {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
// How long one call to a player may take; a player that never answers costs this much a poll.
inline constexpr std::chrono::milliseconds kMprisCallTimeout{400};
// The largest album art read from a file or fetched.
inline constexpr size_t kMaxArtBytes = 8 * 1024 * 1024;

// What one poll saw of one player.
struct MprisPlayerView {
    std::string bus_name;
    std::string status;     // PlaybackStatus: "Playing", "Paused", "Stopped"
    std::string signature;  // status and track; a change of it is a change of the player
};

// Which player is current, given this poll's views and the poll number of each player's last
// change (`changed_at`, keyed by bus name). Nothing for no players.
std::optional<size_t> choose_mpris_player(const std::vector<MprisPlayerView>& players,
                                          const std::map<std::string, uint64_t>& changed_at);

// The player id the page sees: the player's desktop entry when it names one, else its bus
// name without the prefix and without a per-instance suffix ("chromium.instance42" -> "chromium").
std::string mpris_source_id(const std::string& bus_name, const std::string& desktop_entry);

// The image type of `bytes` by their first bytes; "" when unknown.
std::string sniff_image_type(const std::vector<uint8_t>& bytes);

// Fetches an https address: the body of a 200 reply, or nothing.
using ArtFetchFn = std::function<std::optional<std::vector<uint8_t>>(const std::string& url)>;
ArtFetchFn https_art_fetcher();

// The art an mpris:artUrl names: a file:// path (read, capped) or an https:// address (fetched);
// any other scheme, an unreadable file or a failed fetch is no art.
std::optional<MediaThumbnail> load_mpris_art(const std::string& url, const ArtFetchFn& fetch);


class MprisSessions final : public MediaSessions {
public:
    // `address`: the bus to use; empty for the session bus of this process's environment.
    explicit MprisSessions(std::string address = {}, ArtFetchFn fetch = https_art_fetcher(),
                           Clock& clock = SystemClock::instance());
    Result<std::shared_ptr<MediaSessionManager>> request_manager() override;

    // Whether a session bus answers here, so the desktop's players can be followed.
    static bool session_bus_reachable();

private:
    std::string address_;
    ArtFetchFn fetch_;
    Clock& clock_;
};

}  // namespace tavrel::platform
