#pragma once
// The simulated desktop of this process: the stand-ins the program's monitors read where Linux
// has no such facility, one of each for the life of the process, so the headless host's
// control lines and the monitors see the same desktop.

#include <memory>

#include "platform/sim/media_session.hpp"
#include "platform/sim/sim_notifications.hpp"

namespace tavrel::platform::sim {

// The media sessions the media monitor follows (on the system clock).
std::shared_ptr<SimMediaSessions> desktop_media_sessions();

// The notification listener the mirror reads where the desktop has none.
std::shared_ptr<SimNotifications> desktop_notifications();

}  // namespace tavrel::platform::sim
