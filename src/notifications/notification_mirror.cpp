/*
 * Mirrors desktop toasts into "windows-notification" events. Each tick sleeps, then checks the
 * settings switch and the listener's access status and records the outcome in NotificationAccess.
 * Only when access is allowed does it list the toasts. mirror compares the toast ids with the
 * previous listing and parses, adds an icon to and emits only the ids it has not seen. The first
 * listing after a gap only seeds the set. Icons are cached per application name in a list kept in
 * most-recently-used order, with a map into it for lookup.
 */
#include "notifications/notification_mirror.hpp"

#include <utility>
#include <vector>

#include "base/data_url.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"

namespace tavrel::notifications {

using platform::AccessStatus;

Json windows_notification_json(const WindowsNotice& notice) {
    Json payload = Json::object();
    payload["app"] = notice.app;
    payload["title"] = notice.title;
    payload["body"] = notice.body;
    payload["iconUrl"] = notice.icon_url ? Json(*notice.icon_url) : Json(nullptr);
    return payload;
}

void emit_windows_notification(const EmitFn& emit, const WindowsNotice& notice) {
    // An exception from emit is not caught here and propagates to the caller.
    emit(kEvent, windows_notification_json(notice));
}

void set_notification_access(NotificationAccess& access, std::string text) { access.set(std::move(text)); }

std::optional<WindowsNotice> parse_toast(platform::Toast& toast) {
    auto app = toast.app_display_name();
    if (!app) return std::nullopt;
    auto elements = toast.generic_texts();
    if (!elements) return std::nullopt;

    std::vector<std::string> texts;
    for (auto& element : *elements) {
        if (!element) continue;
        // Blankness is judged after trimming, but the untrimmed text is what is kept.
        if (trim_unicode_whitespace(*element).empty()) continue;
        texts.push_back(std::move(*element));
    }
    WindowsNotice notice;
    notice.app = std::move(*app);
    // With no usable text, the application's name serves as the title and the body stays empty.
    if (texts.empty()) {
        notice.title = notice.app;
        return notice;
    }
    notice.title = std::move(texts.front());
    // The first text is the title and the rest join into the body: texts A, B, C give title A and
    // body "B · C".
    for (size_t i = 1; i < texts.size(); ++i) {
        if (i > 1) notice.body += kBodyJoin;
        notice.body += texts[i];
    }
    return notice;
}

std::optional<std::string> load_app_icon(platform::Toast& toast) {
    auto logo = toast.app_logo_64();
    if (!logo) return std::nullopt;
    const std::string type =
        logo->content_type && !logo->content_type->empty() ? *logo->content_type : std::string(kDefaultLogoType);
    return data_url(type, logo->bytes);
}

NotificationMirror::NotificationMirror(std::shared_ptr<platform::NotificationListener> listener,
                                       NotificationAccess& access, SettingFn setting, EmitFn emit, Clock& clock,
                                       LogFn log)
    : listener_(std::move(listener)),
      access_(access),
      setting_(std::move(setting)),
      emit_(std::move(emit)),
      clock_(clock),
      log_(log ? std::move(log) : LogFn([](std::string_view line) { diag(line); })) {}

void NotificationMirror::tick() {
    // Sleeping first paces the loop even on ticks that return early.
    clock_.sleep_for(kTick);
    ++n_;

    // While off, every tick only says so; the first tick back on goes on below.
    if (!switch_on(setting_, kSwitch)) {
        set_notification_access(access_, "off");
        // Dropping the id set means toasts that arrived while off are seeded, not replayed, once
        // the switch is back on.
        previous_.reset();
        return;
    }

    auto status = listener_->access_status();
    if (!status || *status != AccessStatus::allowed) {
        // A status that could not be read counts as "denied", not "unspecified".
        const bool unspecified = status && *status == AccessStatus::unspecified;
        set_notification_access(access_, unspecified ? "unspecified" : "denied");
        previous_.reset();
        // n_ counts all ticks, not ticks since access was lost, so the first request may come up
        // to 5 ticks after access goes missing.
        if ((n_ - 1) % kRequestEvery == 0) listener_->request_access();
        return;
    }
    // This logs only on the change into "allowed", since the old text is read before it is
    // overwritten.
    if (access_.get() != "allowed") log_("notifications: access allowed");
    set_notification_access(access_, "allowed");

    auto toasts = listener_->toasts();
    if (!toasts) {
        // The id set stays, so nothing is lost or replayed once reading works again.
        if ((n_ - 1) % kReadFailureLogEvery == 0) log_("notifications: read failed: " + toasts.error());
        return;
    }
    mirror(*toasts);
}

void NotificationMirror::mirror(const std::vector<std::shared_ptr<platform::Toast>>& toasts) {
    std::unordered_set<uint32_t> current;
    std::vector<std::pair<uint32_t, platform::Toast*>> readable;
    readable.reserve(toasts.size());
    for (const auto& toast : toasts) {
        auto id = toast->id();
        // A toast whose id cannot be read is neither recorded nor emitted, so it counts as new on
        // a later read that gets its id.
        if (!id) continue;
        current.insert(*id);
        readable.emplace_back(*id, toast.get());
    }

    // A first read only seeds, so what is already listed is not replayed.
    if (previous_) {
        for (auto& [id, toast] : readable) {
            if (previous_->contains(id)) continue;
            auto notice = parse_toast(*toast);
            // The id is read a second time only for the log line, which shows the result of that
            // second read.
            auto again = toast->id();
            const std::string shown = again ? "Ok(" + std::to_string(*again) + ")" : "Err(" + again.error() + ")";
            log_("notification #" + shown + " parsed=" + (notice ? "true" : "false"));
            // An unparsable toast is already in current, so it is not retried on the next tick.
            if (!notice) continue;
            notice->icon_url = icon_for(notice->app, *toast);
            emit_windows_notification(emit_, *notice);
        }
    }
    // The set is replaced, not merged: an id that drops out of a listing and later returns is
    // emitted again.
    previous_ = std::move(current);
}

std::optional<std::string> NotificationMirror::icon_for(const std::string& app, platform::Toast& toast) {
    // Keyed by the name alone: two applications of one name share the first one's icon.
    if (auto it = icon_index_.find(app); it != icon_index_.end()) {
        // splice moves the hit to the front without invalidating the iterator stored in the map.
        icons_.splice(icons_.begin(), icons_, it->second);
        return it->second->second;
    }
    icons_.emplace_front(app, load_app_icon(toast));
    icon_index_.emplace(app, icons_.begin());
    // Eviction comes after insertion, so the back entry removed is the least recently used one and
    // never the new entry.
    if (icons_.size() > icon_cache_apps) {
        icon_index_.erase(icons_.back().first);
        icons_.pop_back();
    }
    return icons_.front().second;
}

void notifications_thread(std::shared_ptr<platform::NotificationPlatform> platform,
                          std::shared_ptr<NotificationAccess> access, SettingFn setting, EmitFn emit, Clock& clock,
                          LogFn log) {
    // A null platform becomes an error result, so both failures take the same path below.
    auto listener = platform ? platform->current() : Result<std::shared_ptr<platform::NotificationListener>>(
                                                         error("no notification listener"));
    if (!listener || !*listener) {
        set_notification_access(*access, "error");
        return;
    }
    NotificationMirror mirror(std::move(*listener), *access, std::move(setting), std::move(emit), clock,
                              std::move(log));
    // Each tick sleeps itself, so this loop needs no pacing of its own.
    for (;;) mirror.tick();
}

}  // namespace tavrel::notifications
