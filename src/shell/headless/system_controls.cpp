/*
 * Registers the headless host's control lines for the simulated audio output, lock keys, power
 * status and keyboard hook. Each line is a lambda that holds a shared pointer to its simulated
 * object. Every setter checks its arguments, applies them over the object's current state, and
 * answers with a snapshot from the state helpers above. The volume lines also share a counter for
 * the current device, which volume-swap replaces and the others report. use_system_controls
 * installs one simulated system as the desktop's services and then registers the lines, so tests
 * and the program act on the same objects.
 */
#include "shell/headless/system_controls.hpp"

#include <cmath>
#include <string>

namespace tavrel::shell::headless {

namespace {

using platform::sim::AudioCall;
using platform::sim::SimAudioDevice;

// Has three outcomes: an error when the member is present but not a JSON boolean, an empty
// optional when it is absent, and otherwise its value. Callers test the Result first and then the
// optional.
Result<std::optional<bool>> boolean(const Json& args, const char* key) {
    const Json* v = member(args, key);
    if (!v) return std::optional<bool>();
    if (!v->is_boolean()) return error(std::string(key) + " must be a boolean");
    return std::optional<bool>(v->get<bool>());
}

// Has the same three outcomes as boolean, for a byte. Only JSON integers pass, so 7 is accepted,
// while 7.0, -1 and 256 are errors rather than being cast or wrapped.
Result<std::optional<uint8_t>> byte(const Json& args, const char* key) {
    const Json* v = member(args, key);
    if (!v) return std::optional<uint8_t>();
    if (!v->is_number_integer() || v->get<int64_t>() < 0 || v->get<int64_t>() > 255)
        return error(std::string(key) + " must be an integer from 0 to 255");
    return std::optional<uint8_t>(static_cast<uint8_t>(v->get<int64_t>()));
}

// A device with `args` applied; the level may be any number, as a device may report it.
Result<SimAudioDevice> device_from(const Json& args, SimAudioDevice device) {
    // Starts from the device passed in by value, so members that are left out keep their values.
    // volume passes the current device and volume-swap a default one. An error returns before the
    // caller applies anything.
    if (Status ok = need_object(args); !ok) return Error{ok.error()};
    if (const Json* v = member(args, "level")) {
        if (!v->is_number()) return error("level must be a number");
        device.level = static_cast<float>(v->get<double>());
    }
    auto muted = boolean(args, "muted");
    if (!muted) return Error{muted.error()};
    if (*muted) device.muted = **muted;
    return device;
}

// JSON has no NaN or infinity, so a non-finite level is written as null instead.
Json number_or_null(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// `device` is the counter kept by add_system_controls, not a value read from the endpoints.
// acquisitions comes from the endpoints themselves.
Json volume_state(const platform::sim::SimAudioEndpoints& audio, int device) {
    const SimAudioDevice d = audio.device();
    return Json{{"level", number_or_null(d.level)}, {"muted", d.muted}, {"device", device},
                {"acquisitions", audio.acquisitions()}};
}

Json lock_state(platform::sim::SimLockKeys& keys) {
    const auto k = keys.toggles();
    return Json{{"caps", k.caps}, {"num", k.num}, {"scroll", k.scroll}};
}

Json power_state(const platform::sim::SimPowerStatus& power) {
    const auto d = power.data();
    return Json{{"acLineStatus", d.ac_line_status}, {"batteryFlag", d.battery_flag},
                {"batteryLifePercent", d.battery_life_percent}, {"reads", power.reads()}};
}

}  // namespace

void add_system_controls(ControlRegistry& registry, const SimSystem& sim) {
    auto audio = sim.audio;
    // Held in a shared atomic so every volume lambda sees the same value. It starts at 0, and only
    // volume-swap changes it, to what swap_device returns.
    auto device = std::make_shared<std::atomic<int>>(0);
    registry.add("volume", [audio, device](const Json& args) -> Result<Json> {
        auto next = device_from(args, audio->device());
        if (!next) return Error{next.error()};
        audio->set_device(*next);
        return volume_state(*audio, *device);
    });
    registry.add("volume-state", [audio, device](const Json&) -> Result<Json> { return volume_state(*audio, *device); });
    registry.add("volume-swap", [audio, device](const Json& args) -> Result<Json> {
        // A swap starts from a default device, so any member left out takes the default value
        // rather than the old device's value.
        auto next = device_from(args, SimAudioDevice{});
        if (!next) return Error{next.error()};
        *device = audio->swap_device(*next);
        return volume_state(*audio, *device);
    });
    registry.add("volume-fail", [audio](const Json& args) -> Result<Json> {
        if (Status ok = need_object(args); !ok) return Error{ok.error()};
        const Json* call = member(args, "call");
        // An absent or null call clears every configured failure at once.
        if (!call || call->is_null()) {
            audio->clear_failures();
            return Json(nullptr);
        }
        auto which = call->is_string() ? platform::sim::audio_call_from_name(call->get<std::string>()) : std::nullopt;
        if (!which) return error("call must be acquire, level, muted, set_level, set_mute or null");
        std::optional<int> times;
        // times must be a JSON integer from 0 to 1,000,000, so a float such as 2.0 is rejected.
        // When times is absent, fail receives an empty optional.
        if (const Json* t = member(args, "times")) {
            if (!t->is_number_integer() || t->get<int64_t>() < 0 || t->get<int64_t>() > 1'000'000)
                return error("times must be a count");
            times = static_cast<int>(t->get<int64_t>());
        }
        audio->fail(*which, times);
        return Json(nullptr);
    });
    registry.add("volume-calls", [audio](const Json& args) -> Result<Json> {
        auto clear = boolean(args, "clear");
        if (!clear) return Error{clear.error()};
        Json out = Json::array();
        // clear defaults to false, so a plain read leaves the recorded calls in place. Each row
        // carries level only for set_level, and muted for every other call.
        for (const auto& c : audio->set_calls(clear->value_or(false))) {
            Json row{{"call", platform::sim::audio_call_name(c.call)}};
            if (c.call == AudioCall::set_level)
                row["level"] = number_or_null(c.level);
            else
                row["muted"] = c.muted;
            row["ok"] = c.ok;
            row["device"] = c.device;
            out.push_back(std::move(row));
        }
        return out;
    });

    auto keys = sim.lock_keys;
    registry.add("lock-keys", [keys](const Json& args) -> Result<Json> {
        if (Status ok = need_object(args); !ok) return Error{ok.error()};
        // Starts from the current toggles and overlays only the members given, so {"caps":true}
        // leaves num and scroll as they were. A bad member returns before set, so nothing is
        // partly applied.
        auto states = keys->toggles();
        for (auto [name, field] : {std::pair{"caps", &platform::LockKeyStates::caps},
                                   std::pair{"num", &platform::LockKeyStates::num},
                                   std::pair{"scroll", &platform::LockKeyStates::scroll}}) {
            auto v = boolean(args, name);
            if (!v) return Error{v.error()};
            if (*v) states.*field = **v;
        }
        keys->set(states);
        return lock_state(*keys);
    });

    auto power = sim.power;
    registry.add("power", [power](const Json& args) -> Result<Json> {
        if (Status ok = need_object(args); !ok) return Error{ok.error()};
        // Uses the same overlay as lock-keys, over the three power fields, each checked by byte.
        // For example, {"batteryLifePercent":50} changes only that field.
        auto data = power->data();
        for (auto [name, field] : {std::pair{"acLineStatus", &platform::PowerStatusData::ac_line_status},
                                   std::pair{"batteryFlag", &platform::PowerStatusData::battery_flag},
                                   std::pair{"batteryLifePercent", &platform::PowerStatusData::battery_life_percent}}) {
            auto v = byte(args, name);
            if (!v) return Error{v.error()};
            if (*v) data.*field = **v;
        }
        power->set(data);
        return power_state(*power);
    });
    registry.add("power-fail", [power](const Json& args) -> Result<Json> {
        // A string sets the failure text, and an absent or null member passes an empty optional.
        // Any other type is rejected.
        const Json* e = member(args, "error");
        if (e && !e->is_null() && !e->is_string()) return error("error must be a text or null");
        power->fail(e && e->is_string() ? std::optional<std::string>(e->get<std::string>()) : std::nullopt);
        return Json(nullptr);
    });

    auto keyboard = sim.keyboard;
    registry.add("volume-key", [keyboard](const Json& args) -> Result<Json> {
        if (Status ok = need_object(args); !ok) return Error{ok.error()};
        const Json* key = member(args, "key");
        platform::KeyEvent event;
        // key is required. message is optional and defaults to a key-down message.
        if (key && *key == "up") event.vk = platform::kVkVolumeUp;
        else if (key && *key == "down") event.vk = platform::kVkVolumeDown;
        else if (key && *key == "mute") event.vk = platform::kVkVolumeMute;
        else return error("key must be up, down or mute");
        event.message = platform::kWmKeyDown;
        if (const Json* m = member(args, "message")) {
            if (*m == "down") event.message = platform::kWmKeyDown;
            else if (*m == "up") event.message = platform::kWmKeyUp;
            else if (*m == "sysdown") event.message = platform::kWmSysKeyDown;
            else if (*m == "sysup") event.message = platform::kWmSysKeyUp;
            else return error("message must be down, up, sysdown or sysup");
        }
        // An empty verdict means no hook is running, which is answered as an error. Otherwise the
        // hook's verdict becomes the answer.
        auto verdict = keyboard->inject(event);
        if (!verdict) return error("no keyboard hook runs");
        return Json(*verdict == platform::HookVerdict::swallow ? "swallow" : "pass");
    });
}

void use_system_controls() {
    // The same shared objects become the desktop's services and the registered lines' targets, so
    // the controls act on what the program reads.
    SimSystem sim;
    platform::set_desktop_audio_endpoints(sim.audio);
    platform::set_desktop_lock_keys(sim.lock_keys);
    platform::set_desktop_power_status(sim.power);
    platform::set_desktop_keyboard_hook(sim.keyboard);
    add_system_controls(controls(), sim);
}

}  // namespace tavrel::shell::headless
