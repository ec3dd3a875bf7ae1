/*
 * Simulates the default audio output device. SimAudioEndpoints and every volume control it hands
 * out share one Core, whose mutex guards a list of devices that only grows, the index of the
 * current default, the failure counts and a log of set calls. A control stays bound to the device
 * that was the default when it was opened, so after swap_device it keeps reading and setting the
 * old device. Each call first consults the scripted failures for its kind.
 */
#include "platform/sim/sim_audio.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrel::platform::sim {

namespace {
constexpr std::array<std::pair<AudioCall, std::string_view>, 5> kNames{{
    {AudioCall::acquire, "acquire"},
    {AudioCall::level, "level"},
    {AudioCall::muted, "muted"},
    {AudioCall::set_level, "set_level"},
    {AudioCall::set_mute, "set_mute"},
}};
}  // namespace

std::string_view audio_call_name(AudioCall call) {
    for (const auto& [c, name] : kNames)
        if (c == call) return name;
    // A call missing from the table gets an empty name.
    return "";
}

std::optional<AudioCall> audio_call_from_name(std::string_view name) {
    for (const auto& [c, n] : kNames)
        if (n == name) return c;
    return std::nullopt;
}

struct SimAudioEndpoints::Core {
    mutable std::mutex mutex;
    // Starts with one device, device 0, at full level and unmuted, which is also the default.
    std::vector<SimAudioDevice> devices{SimAudioDevice{}};
    int current = 0;
    int acquisitions = 0;
    // Remaining failures per call; -1 is every call.
    std::map<AudioCall, int> failures;
    std::vector<AudioSetCall> set_calls;

    // Under the lock: whether this call fails, counting it down.
    bool failing(AudioCall call) {
        auto it = failures.find(call);
        if (it == failures.end()) return false;
        // A positive count is decremented and erased when it reaches zero. -1 is never
        // decremented, so that call keeps failing until fail or clear_failures removes it.
        if (it->second > 0 && --it->second == 0) failures.erase(it);
        return true;
    }
};

namespace {

Error failed(AudioCall call) { return error("simulated " + std::string(audio_call_name(call)) + " failure"); }

class SimEndpointVolume final : public EndpointVolume {
public:
    // device is an index into devices, which only grows, so the index stays valid after swaps.
    SimEndpointVolume(std::shared_ptr<SimAudioEndpoints::Core> core, int device)
        : core_(std::move(core)), device_(device) {}

    Result<float> level() override {
        std::lock_guard lock(core_->mutex);
        if (core_->failing(AudioCall::level)) return failed(AudioCall::level);
        return core_->devices[device_].level;
    }
    Result<bool> muted() override {
        std::lock_guard lock(core_->mutex);
        if (core_->failing(AudioCall::muted)) return failed(AudioCall::muted);
        return core_->devices[device_].muted;
    }
    Status set_level(float level) override {
        std::lock_guard lock(core_->mutex);
        const bool fail = core_->failing(AudioCall::set_level);
        // The call is recorded before the failure is applied, with the level as asked rather than
        // clamped, and with ok false when the call fails.
        core_->set_calls.push_back({AudioCall::set_level, level, false, !fail, device_});
        if (fail) return failed(AudioCall::set_level);
        // The device keeps what it can hold, as a real one would.
        core_->devices[device_].level = std::clamp(level, 0.0f, 1.0f);
        return {};
    }
    Status set_mute(bool muted) override {
        std::lock_guard lock(core_->mutex);
        const bool fail = core_->failing(AudioCall::set_mute);
        core_->set_calls.push_back({AudioCall::set_mute, 0, muted, !fail, device_});
        if (fail) return failed(AudioCall::set_mute);
        core_->devices[device_].muted = muted;
        return {};
    }

private:
    std::shared_ptr<SimAudioEndpoints::Core> core_;
    int device_;
};

}  // namespace

SimAudioEndpoints::SimAudioEndpoints() : core_(std::make_shared<Core>()) {}

Result<std::shared_ptr<EndpointVolume>> SimAudioEndpoints::open_default_render_volume() {
    std::lock_guard lock(core_->mutex);
    // The count is taken before the failure check, so failed acquisitions are included.
    ++core_->acquisitions;
    if (core_->failing(AudioCall::acquire)) return failed(AudioCall::acquire);
    return std::shared_ptr<EndpointVolume>(std::make_shared<SimEndpointVolume>(core_, core_->current));
}

SimAudioDevice SimAudioEndpoints::device() const {
    std::lock_guard lock(core_->mutex);
    return core_->devices[core_->current];
}

void SimAudioEndpoints::set_device(SimAudioDevice state) {
    std::lock_guard lock(core_->mutex);
    // Changes the current default in place, so controls already opened on it see the new state.
    core_->devices[core_->current] = state;
}

int SimAudioEndpoints::swap_device(SimAudioDevice state) {
    std::lock_guard lock(core_->mutex);
    // The old device stays in the list, so controls opened on it keep working with its last state.
    core_->devices.push_back(state);
    core_->current = static_cast<int>(core_->devices.size()) - 1;
    return core_->current;
}

void SimAudioEndpoints::fail(AudioCall call, std::optional<int> times) {
    std::lock_guard lock(core_->mutex);
    // nullopt stores -1, meaning every call fails, and a count of 0 or less removes the entry. A
    // positive count replaces any earlier one.
    if (times && *times <= 0)
        core_->failures.erase(call);
    else
        core_->failures[call] = times ? *times : -1;
}

void SimAudioEndpoints::clear_failures() {
    std::lock_guard lock(core_->mutex);
    core_->failures.clear();
}

int SimAudioEndpoints::acquisitions() const {
    std::lock_guard lock(core_->mutex);
    return core_->acquisitions;
}

std::vector<AudioSetCall> SimAudioEndpoints::set_calls(bool clear) {
    std::lock_guard lock(core_->mutex);
    // Copying and clearing happen under one lock, so no call made in between is lost or returned
    // twice.
    auto out = core_->set_calls;
    if (clear) core_->set_calls.clear();
    return out;
}

}  // namespace tavrel::platform::sim
