/*
 * Runs one tick of the indicator loop: it works out whether the island takes the volume keys and
 * stores that in the shared flag, renews the default output's volume control when it is old or
 * missing, drains the command queue onto it, then compares fresh volume, lock-key and battery
 * readings with the ones kept from earlier ticks and emits an "osd" event for each change the
 * settings allow. Each kind of reading is only a baseline the first time it succeeds, so nothing
 * is reported at start-up. `system_thread` builds the indicators from the app and repeats the tick
 * forever.
 */
#include "system/system_indicators.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/log.hpp"
#include "config/app_context.hpp"
#include "settings/settings.hpp"

namespace tavrel::system {

float step_level(float level, bool up) {
    const float moved = up ? level + kVolumeStep : level - kVolumeStep;
    // Rounding to the grid after the step also snaps an off-grid level: about 0.515 up gives
    // 0.535, 26.75 steps, rounded to 27, so about 0.54; 0.01 down gives -0.5 steps, rounded away
    // from zero to -1, and the clamp then makes it 0.
    const float stepped = kVolumeStep * std::round(moved / kVolumeStep);
    return std::clamp(stepped, 0.0f, 1.0f);
}

Json osd_level(float level) {
    if (!std::isfinite(level)) return Json(nullptr);
    // The float's shortest text read as a double is the double whose shortest text it is.
    char text[32];
    // A float's shortest text fits easily in 32 characters; if reading it back fails, `value`
    // keeps the float widened as it is.
    const auto written = std::to_chars(text, text + sizeof text, level);
    double value = level;
    std::from_chars(text, written.ptr, value);
    return Json(value);
}

Json osd_volume(float level, bool muted) {
    Json j = Json::object();
    j["kind"] = "volume";
    j["level"] = osd_level(level);
    j["muted"] = muted;
    return j;
}

Json osd_lock(std::string_view key, bool on) {
    Json j = Json::object();
    j["kind"] = "lock";
    j["key"] = key;
    j["on"] = on;
    return j;
}

Json osd_battery(int percent, bool charging) {
    Json j = Json::object();
    j["kind"] = "battery";
    j["percent"] = percent;
    j["charging"] = charging;
    return j;
}

SystemIndicators::SystemIndicators(SystemDevices devices, SettingFn setting,
                                   std::function<bool()> island_visible, EmitFn emit,
                                   OsdFlag& replace_osd, Clock& clock)
    : devices_(std::move(devices)),
      setting_(std::move(setting)),
      island_visible_(std::move(island_visible)),
      emit_(std::move(emit)),
      replace_osd_(replace_osd),
      clock_(clock) {}

namespace {
// A boolean setting, or true for anything else.
bool flag_or_true(const SettingFn& get, std::string_view pointer) {
    auto v = get(pointer);
    return v && v->is_boolean() ? v->get<bool>() : true;
}
}  // namespace

void SystemIndicators::tick(Receiver<VolumeCommand>& commands) {
    const auto now = clock_.monotonic();
    const bool volume_osd = flag_or_true(setting_, "/system/volumeOsd");
    // The island only takes the keys while it is visible and the volume indicator is on, and
    // storing the flag first lets the hook act on this tick's decision.
    const bool replace = island_visible_() && volume_osd && flag_or_true(setting_, "/system/replaceWindowsOsd");
    replace_osd_.store(replace);

    // The control is renewed before the queue is drained, so the commands below act on the current
    // default output.
    refresh_endpoint(now);

    bool command_ran = false;
    VolumeCommand command;
    // The queue is emptied even with no control; those commands are then dropped, but
    // `command_ran` still makes the report below show the indicator once a control is held.
    while (commands.try_recv(command) == RecvStatus::item) {
        command_ran = true;
        if (endpoint_) carry_out(command);
    }

    report_volume(volume_osd, command_ran);
    report_lock_keys();
    report_battery(now);
}

void SystemIndicators::refresh_endpoint(std::chrono::steady_clock::duration now) {
    // A held control is kept while its age is at most kEndpointKeep, so one opened at 0 s is
    // reused at 3 s and renewed at 3.1 s.
    if (endpoint_ && now - endpoint_at_ <= kEndpointKeep) return;
    auto opened = devices_.audio ? devices_.audio->open_default_render_volume()
                                 : Result<std::shared_ptr<platform::EndpointVolume>>(error("no audio"));
    if (opened && *opened) {
        endpoint_ = std::move(*opened);
        endpoint_at_ = now;
    } else {
        // A failed open, or one that yields a null control, drops the old one, so commands are
        // skipped until a later tick opens one.
        endpoint_.reset();
    }
}

void SystemIndicators::carry_out(const VolumeCommand& command) {
    auto level = endpoint_->level();
    if (!level) return;
    auto muted = endpoint_->muted();
    if (!muted) return;
    switch (command.kind) {
        case VolumeCommand::StepUp:
            // Stepping up unmutes first and changes nothing if that fails; stepping down leaves
            // the mute as it is.
            if (*muted && !endpoint_->set_mute(false)) return;
            (void)endpoint_->set_level(step_level(*level, true));
            return;
        case VolumeCommand::StepDown:
            (void)endpoint_->set_level(step_level(*level, false));
            return;
        case VolumeCommand::ToggleMute:
            (void)endpoint_->set_mute(!*muted);
            return;
        case VolumeCommand::SetLevel:
            // A level of 0 sent while muted keeps the mute; any higher level lifts it first.
            if (*muted && command.level > 0 && !endpoint_->set_mute(false)) return;
            (void)endpoint_->set_level(command.level);
            return;
        // `kind` is a plain integer from the queue, so an unknown value is ignored.
        default:
            return;
    }
}

void SystemIndicators::report_volume(bool volume_osd, bool command_ran) {
    if (!endpoint_) return;
    auto level = endpoint_->level();
    if (!level) return;
    auto muted = endpoint_->muted();
    if (!muted) return;
    // `previous_` is only replaced by a complete reading, so a failed read leaves the comparison
    // to the last good one.
    const Reading now{*level, *muted};
    bool changed;
    if (!previous_)
        changed = command_ran;  // the first reading alone only seeds
    else
        // Compared exactly: a NaN counts as a change. A command reports even when it changed
        // nothing, so a key pressed at either end still shows the indicator.
        changed = !(now.level == previous_->level) || now.muted != previous_->muted || command_ran;
    if (changed && volume_osd) send(osd_volume(now.level, now.muted));
    // Stored even with the indicator off, so turning it on later replays no old change.
    previous_ = now;
}

void SystemIndicators::report_lock_keys() {
    if (!devices_.lock_keys) return;
    const platform::LockKeyStates keys = devices_.lock_keys->toggles();
    // The first call only seeds `previous_keys_`, so the states found at start are never shown.
    if (previous_keys_ && switch_on(setting_, "/system/lockKeys")) {
        if (keys.caps != previous_keys_->caps) send(osd_lock("caps", keys.caps));
        if (keys.num != previous_keys_->num) send(osd_lock("num", keys.num));
        if (keys.scroll != previous_keys_->scroll) send(osd_lock("scroll", keys.scroll));
    }
    // Taken in every case, so switching the indicator back on replays no old change.
    previous_keys_ = keys;
}

void SystemIndicators::report_battery(std::chrono::steady_clock::duration now) {
    // The time is taken before the device checks, so a missing or failing power device is also
    // asked only every kBatteryEvery.
    if (battery_checked_at_ && now - *battery_checked_at_ <= kBatteryEvery) return;
    battery_checked_at_ = now;
    if (!devices_.power) return;
    auto status = devices_.power->read();
    // A failed read or a system with no battery leaves `previous_charging_` untouched.
    if (!status || (status->battery_flag & platform::kNoSystemBattery)) return;
    const int percent = std::min<int>(status->battery_life_percent, 100);
    const bool charging = status->ac_line_status == platform::kAcOnline;
    // Only a change between charging and not charging is reported; the percentage changing alone
    // sends nothing.
    if (previous_charging_ && *previous_charging_ != charging && switch_on(setting_, "/system/battery"))
        send(osd_battery(percent, charging));
    previous_charging_ = charging;
}

void SystemIndicators::send(const Json& payload) const {
    if (!emit_) return;
    // An exception from the emitter is swallowed so that one failed event cannot end the loop's
    // thread.
    try {
        emit_("osd", payload);
    } catch (...) {
    }
}

SystemDevices SystemDevices::desktop() {
    return SystemDevices{platform::desktop_audio_endpoints(), platform::desktop_lock_keys(),
                         platform::desktop_power_status()};
}

bool island_shown(const shell::App& app) {
    auto main = app.get_window(config::MAIN_WINDOW);
    if (!main) return false;
    auto visible = main->is_visible();
    return visible && *visible;
}

void system_thread(const shell::App& app, Receiver<VolumeCommand> commands, SystemDevices devices,
                   Clock& clock) {
    auto store = app.try_state<settings::Settings>();
    // Without the store the loop has no settings to read, and this is treated as a programming
    // error that stops the process.
    if (!store) {
        diag("programming error: the settings store is not registered");
        std::abort();
    }
    SystemIndicators indicators(
        std::move(devices), settings::setting_reader(store), [app] { return island_shown(app); },
        [app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); },
        REPLACE_OSD, clock);
    for (;;) {
        // The pause comes before each tick, so the first tick runs one kTick after the thread
        // starts.
        clock.sleep_for(kTick);
        indicators.tick(commands);
    }
}

}  // namespace tavrel::system
