#pragma once
// The desktop's notification listener, as the notification mirror uses it: whether the user
// lets us read notifications, a way to ask, and the notifications currently listed, each with
// its id, its application's name and logo and its generic texts. Every read may fail on its
// own, as each is a separate call on the desktop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

enum class AccessStatus { unspecified, allowed, denied };

// A logo read in full.
struct ImageStream {
    std::vector<uint8_t> bytes;
    // The stream's content type; may be empty; nothing when it cannot be read.
    std::optional<std::string> content_type;
};

class Toast {
public:
    virtual ~Toast() = default;
    virtual Result<uint32_t> id() = 0;
    // Fails when the toast carries no application information.
    virtual Result<std::string> app_display_name() = 0;
    // The text elements of the generic binding, in order, each readable or not; fails when the
    // toast has no visual, no generic binding or no text list.
    virtual Result<std::vector<Result<std::string>>> generic_texts() = 0;
    // The application's logo at 64 x 64.
    virtual Result<ImageStream> app_logo_64() = 0;
};

class NotificationListener {
public:
    virtual ~NotificationListener() = default;
    virtual Result<AccessStatus> access_status() = 0;
    // Asks the user (or the desktop) for access and waits for the answer, which the caller
    // ignores: the next access_status tells.
    virtual void request_access() = 0;
    // The toasts listed now, oldest first.
    virtual Result<std::vector<std::shared_ptr<Toast>>> toasts() = 0;
};

class NotificationPlatform {
public:
    virtual ~NotificationPlatform() = default;
    // The listener of the current user; obtained once, at the mirror's start.
    virtual Result<std::shared_ptr<NotificationListener>> current() = 0;
};

// The notifications of this process's desktop: the session bus's when one answers, else the
// simulated desktop's; an executable may bring its own (the headless host keeps the simulated
// one, which its control lines script).
std::shared_ptr<NotificationPlatform> desktop_notifications();
void set_desktop_notifications(std::shared_ptr<NotificationPlatform> platform);

}  // namespace tavrel::platform
