/*
 * Each accessor builds its simulator on the first call, with thread-safe static initialization,
 * and returns that same shared instance to every later caller.
 */
#include "platform/sim/desktop.hpp"

namespace tavrel::platform::sim {

std::shared_ptr<SimMediaSessions> desktop_media_sessions() {
    static const auto sessions = std::make_shared<SimMediaSessions>(SystemClock::instance());
    return sessions;
}

std::shared_ptr<SimNotifications> desktop_notifications() {
    static const auto notifications = std::make_shared<SimNotifications>();
    return notifications;
}

}  // namespace tavrel::platform::sim
