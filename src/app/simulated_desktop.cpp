/*
 * Turns JSON control lines into state for a simulated desktop. use_simulated_desktop installs a
 * simulated foreground window, launcher, notification listener and audio sessions as this
 * process's desktop. It then registers control handlers, and each one parses its arguments with
 * the functions here and pushes the result into the simulated object it captured. The parsers stop
 * at the first malformed field and return its error text. The simulated object is set only after
 * parsing succeeds, so a bad line leaves the earlier state in place.
 */
#include "app/simulated_desktop.hpp"

#include <algorithm>
#include <limits>

#include "launch/system_commands.hpp"
#include "platform/notifications.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/sim_audio_sessions.hpp"
#include "shell/headless/controls.hpp"
#include "shell/headless/notification_controls.hpp"

namespace tavrel::lib {

namespace {

Result<std::optional<platform::RectI>> rect_from(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<platform::RectI>();
    if (!it->is_array() || it->size() != 4)
        return error(std::string(key) + " must be [left, top, right, bottom]");
    int32_t v[4];
    for (size_t i = 0; i < 4; ++i) {
        const Json& n = (*it)[i];
        // Each element is range-checked as int64 before narrowing, so 3000000000 is refused
        // instead of wrapping into a negative coordinate.
        if (!n.is_number_integer() || n.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
            n.get<int64_t>() > std::numeric_limits<int32_t>::max())
            return error(std::string(key) + " must hold 32-bit integers");
        v[i] = static_cast<int32_t>(n.get<int64_t>());
    }
    return std::optional<platform::RectI>(platform::RectI{v[0], v[1], v[2], v[3]});
}

}  // namespace

// The whole line fails on the first malformed entry, so a partial list is never returned. An empty
// array gives an empty list, and a missing or null name or peak leaves that session's default.
Result<std::vector<platform::sim::SimAudioSession>> audio_sessions_from_json(const Json& args) {
    if (!args.is_object()) return error("args must be an object");
    auto list = args.find("sessions");
    if (list == args.end() || !list->is_array()) return error("sessions must be an array");
    std::vector<platform::sim::SimAudioSession> out;
    for (const auto& s : *list) {
        if (!s.is_object()) return error("a session must be an object");
        platform::sim::SimAudioSession session;
        if (auto n = s.find("name"); n != s.end() && !n->is_null()) {
            if (!n->is_string()) return error("name must be a text or null");
            session.process_file_name = n->get<std::string>();
        }
        // Example of the clamp below: a peak of 2.5 is stored as 1.0 and -0.2 as 0.0. Integer JSON
        // numbers pass is_number too.
        if (auto p = s.find("peak"); p != s.end() && !p->is_null()) {
            if (!p->is_number()) return error("peak must be a number or null");
            // A meter reads 0 to 1; a larger number must not overflow the float.
            session.peak = static_cast<float>(std::clamp(p->get<double>(), 0.0, 1.0));
        }
        out.push_back(std::move(session));
    }
    return out;
}

// A null window means no foreground window and succeeds with an empty optional. In an object every
// member is optional, and an absent one keeps the ForegroundInfo default.
Result<std::optional<platform::ForegroundInfo>> foreground_from_json(const Json& window) {
    if (window.is_null()) return std::optional<platform::ForegroundInfo>();
    if (!window.is_object()) return error("window must be an object or null");
    platform::ForegroundInfo info;
    if (auto it = window.find("zoomed"); it != window.end()) {
        if (!it->is_boolean()) return error("zoomed must be a boolean");
        info.zoomed = it->get<bool>();
    }
    if (auto it = window.find("pid"); it != window.end()) {
        // The text "self" maps to this process's id. Otherwise only a non-negative integer up to
        // the uint32 maximum is taken, so -1 (not unsigned in the library) and 4294967296 are
        // refused.
        if (*it == "self")
            info.pid = platform::current_process_id();
        else if (it->is_number_unsigned() && it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
            info.pid = static_cast<uint32_t>(it->get<uint64_t>());
        else
            return error("pid must be a process id or \"self\"");
    }
    if (auto it = window.find("class"); it != window.end() && !it->is_null()) {
        if (!it->is_string()) return error("class must be a text or null");
        info.class_name = it->get<std::string>();
    }
    // rect and monitor share rect_from, so for both, absence and null mean no rectangle rather
    // than an error.
    auto rect = rect_from(window, "rect");
    if (!rect) return Error{rect.error()};
    info.window_rect = *rect;
    auto monitor = rect_from(window, "monitor");
    if (!monitor) return Error{monitor.error()};
    info.monitor_rect = *monitor;
    return std::optional<platform::ForegroundInfo>(std::move(info));
}

// Each handler captures its own shared_ptr, so the simulated object it drives stays alive as long
// as the handler is registered.
void use_simulated_desktop() {
    auto foreground = std::make_shared<platform::sim::SimForegroundWindow>();
    auto launcher = std::make_shared<platform::sim::SimLauncher>();
    platform::set_desktop_foreground(foreground);
    platform::set_desktop_launcher(launcher);
    // The host's notifications are the scripted ones, whatever the machine's bus may carry.
    auto notifications = platform::sim::desktop_notifications();
    platform::set_desktop_notifications(notifications);
    // The person at the simulated desktop grants access on the privacy page as it opens.
    launcher->on_open([notifications](std::string_view target) {
        if (target == NOTIFICATION_PRIVACY_PAGE) notifications->grant();
    });

    auto& controls = shell::headless::controls();
    controls.add("foreground", [foreground](const Json& args) -> Result<Json> {
        // A non-object args, or one without a window member, is read as window: null. It sets an
        // empty foreground instead of failing.
        const Json window = args.is_object() && args.contains("window") ? args["window"] : Json();
        auto info = foreground_from_json(window);
        if (!info) return Error{info.error()};
        foreground->set(std::move(*info));
        return Json(nullptr);
    });
    auto audio = std::make_shared<platform::sim::SimAudioSessions>();
    platform::set_desktop_audio_sessions(audio);
    controls.add("audio-sessions", [audio](const Json& args) -> Result<Json> {
        auto sessions = audio_sessions_from_json(args);
        if (!sessions) return Error{sessions.error()};
        // args is an object here, because audio_sessions_from_json refused anything else. A flag
        // counts only when it is the boolean true, so absent, false, 1 or "true" all leave it off.
        auto flag = [&args](const char* key) {
            auto it = args.find(key);
            return it != args.end() && *it == true;
        };
        // The sessions and both failure flags are replaced by each successful line, so a line
        // without the flags turns off earlier failures.
        audio->set_sessions(std::move(*sessions));
        audio->fail_managers(flag("failManagers"));
        audio->fail_listing(flag("failListing"));
        return Json(nullptr);
    });
    controls.add("launches", [launcher](const Json&) -> Result<Json> {
        return Json(launcher->requests());
    });
    shell::headless::add_notification_controls(controls, notifications);
    controls.add("launch-fail", [launcher](const Json& args) -> Result<Json> {
        // find runs only on an object. A non-object args, a missing error member or a non-text
        // error all pass nullopt.
        auto it = args.is_object() ? args.find("error") : args.end();
        if (args.is_object() && it != args.end() && it->is_string())
            launcher->fail(it->get<std::string>());
        else
            launcher->fail(std::nullopt);
        return Json(nullptr);
    });
}

}  // namespace tavrel::lib
