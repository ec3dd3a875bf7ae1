#pragma once
// The notification mirror: copies the toasts the desktop shows for any application into the
// island. Each new toast becomes one "windows-notification" event with its application's name
// and icon, a title and a body; the state of the user's permission is kept in
// `NotificationAccess` for the settings view.
//
// `NotificationMirror` is the loop's logic, one 800 ms tick at a time, so tests drive it with a
// manual clock; `notifications_thread` is the thread around it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"
#include "notifications/notification_access.hpp"
#include "platform/notifications.hpp"

namespace tavrel::notifications {

inline constexpr std::chrono::milliseconds kTick{800};
// Access is asked for on ticks 1, 7, 13, ... while it is missing (about every 4.8 s).
inline constexpr uint64_t kRequestEvery = 6;
// A failed read is logged on ticks 1, 51, 101, ... (about every 40 s).
inline constexpr uint64_t kReadFailureLogEvery = 50;
inline constexpr std::string_view kSwitch = "/notifications/windows";
inline constexpr std::string_view kEvent = "windows-notification";
inline constexpr std::string_view kDefaultLogoType = "image/png";
// Between the title and each further text of the body: a space, U+00B7 MIDDLE DOT, a space.
inline constexpr std::string_view kBodyJoin = " \u00b7 ";

// One parsed toast.
struct WindowsNotice {
    std::string app;
    std::string title;
    std::string body;
    std::optional<std::string> icon_url;
};

// The "windows-notification" payload: app, title, body, iconUrl (null without an icon).
Json windows_notification_json(const WindowsNotice& notice);
// Sends "windows-notification"; what becomes of it is the emitter's affair.
void emit_windows_notification(const EmitFn& emit, const WindowsNotice& notice);

// Replaces the text of `access` under its lock.
void set_notification_access(NotificationAccess& access, std::string text);

// The toast without its icon, or nothing when its application, visual, binding or text list
// cannot be read. Unreadable and blank texts are skipped; kept texts are not trimmed.
std::optional<WindowsNotice> parse_toast(platform::Toast& toast);

// The application's logo of `toast` as a data URL, or nothing when it cannot be read.
std::optional<std::string> load_app_icon(platform::Toast& toast);

using LogFn = std::function<void(std::string_view line)>;

// Application names whose icons are kept: far more than a desktop sends notifications from.
inline constexpr size_t icon_cache_apps = 256;

class NotificationMirror {
public:
    // `log` takes a diagnostic line without the "[tavrel] " prefix; by default it goes to
    // standard error.
    NotificationMirror(std::shared_ptr<platform::NotificationListener> listener, NotificationAccess& access,
                       SettingFn setting, EmitFn emit, Clock& clock, LogFn log = {});

    // One tick: sleeps 800 ms first. With the switch off it only sets "off".
    void tick();

    // Ticks so far, counting from 1.
    uint64_t ticks() const { return n_; }

private:
    void mirror(const std::vector<std::shared_ptr<platform::Toast>>& toasts);
    std::optional<std::string> icon_for(const std::string& app, platform::Toast& toast);

    std::shared_ptr<platform::NotificationListener> listener_;
    NotificationAccess& access_;
    SettingFn setting_;
    EmitFn emit_;
    Clock& clock_;
    LogFn log_;

    uint64_t n_ = 0;
    // Nothing before the first successful read and after a pass that was off, denied or
    // unspecified: the next read only seeds. An empty set is a read that listed nothing.
    std::optional<std::unordered_set<uint32_t>> previous_;
    // Per application name, the most recently used first; an absent icon is remembered too.
    // Past icon_cache_apps names the least recently used one goes, so a flood of made-up
    // application names cannot keep memory.
    using IconEntry = std::pair<std::string, std::optional<std::string>>;
    std::list<IconEntry> icons_;
    std::unordered_map<std::string, std::list<IconEntry>::iterator> icon_index_;
};

// The thread body: obtains the listener and ticks for ever. When the listener cannot be
// obtained it sets "error" and returns without a diagnostic line.
void notifications_thread(std::shared_ptr<platform::NotificationPlatform> platform,
                          std::shared_ptr<NotificationAccess> access, SettingFn setting, EmitFn emit,
                          Clock& clock = SystemClock::instance(), LogFn log = {});

}  // namespace tavrel::notifications
