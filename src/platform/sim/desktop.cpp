#include "platform/sim/desktop.hpp"

namespace tavrel::platform::sim {

std::shared_ptr<SimMediaSessions> desktop_media_sessions() {
    static const auto sessions = std::make_shared<SimMediaSessions>(SystemClock::instance());
    return sessions;
}

}  // namespace tavrel::platform::sim
