// Where the notification mirror finds this session's notifications: the session bus when one
// is there, else the simulated desktop's listener, unless an executable installed its own.

#include <mutex>

#include "platform/linux/dbus_notifications.hpp"
#include "platform/notifications.hpp"
#include "platform/sim/desktop.hpp"

namespace tavrel::platform {

namespace {
std::mutex notifications_mutex;
std::shared_ptr<NotificationPlatform>& notifications_slot() {
    static std::shared_ptr<NotificationPlatform> slot;
    return slot;
}
}  // namespace

std::shared_ptr<NotificationPlatform> desktop_notifications() {
    std::lock_guard lock(notifications_mutex);
    auto& slot = notifications_slot();
    if (!slot) {
        if (auto address = DbusNotifications::session_bus_address())
            slot = std::make_shared<DbusNotifications>(*address);
        else
            slot = sim::desktop_notifications();
    }
    return slot;
}

void set_desktop_notifications(std::shared_ptr<NotificationPlatform> platform) {
    std::lock_guard lock(notifications_mutex);
    notifications_slot() = std::move(platform);
}

}  // namespace tavrel::platform
