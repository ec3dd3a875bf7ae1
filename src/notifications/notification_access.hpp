#pragma once
// Whether the notification mirror may read the desktop's notifications, as one text the
// settings view polls: "" (not known yet), "off", "allowed", "denied", "unspecified" or
// "error" (the listener could not be had; nothing is mirrored in this run).

#include <mutex>
#include <string>
#include <utility>

namespace tavrel::notifications {

// Managed state, App mode only; registered holding "".
class NotificationAccess {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace tavrel::notifications
