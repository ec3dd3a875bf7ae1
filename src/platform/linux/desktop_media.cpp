/*
 * Hands out one process-wide media-session source, made lazily under a mutex on first request: an
 * MPRIS one when the session bus answers, else the simulated desktop's. The setter replaces it,
 * and later requests return whatever was set.
 */
#include <mutex>

#include "platform/linux/mpris_sessions.hpp"
#include "platform/media_session.hpp"
#include "platform/sim/desktop.hpp"

namespace tavrel::platform {

namespace {
std::mutex media_mutex;
std::shared_ptr<MediaSessions>& media_slot() {
    static std::shared_ptr<MediaSessions> slot;
    return slot;
}
}  // namespace

std::shared_ptr<MediaSessions> desktop_media_sessions() {
    std::lock_guard lock(media_mutex);
    auto& slot = media_slot();
    // An empty slot, including one set to null through the setter, is filled again on the next
    // call.
    if (!slot) {
        if (MprisSessions::session_bus_reachable())
            slot = std::make_shared<MprisSessions>();
        else
            slot = sim::desktop_media_sessions();
    }
    return slot;
}

void set_desktop_media_sessions(std::shared_ptr<MediaSessions> sessions) {
    std::lock_guard lock(media_mutex);
    media_slot() = std::move(sessions);
}

}  // namespace tavrel::platform
