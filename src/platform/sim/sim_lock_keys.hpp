#pragma once
// The simulated desktop's lock keys and power supply: set by tests and the headless host,
// read by the indicator loop on another thread.

#include <mutex>
#include <optional>
#include <string>

#include "platform/lock_keys.hpp"
#include "platform/power_status.hpp"

namespace tavrel::platform::sim {

class SimLockKeys final : public LockKeys {
public:
    LockKeyStates toggles() override {
        std::lock_guard lock(mutex_);
        return states_;
    }
    void set(LockKeyStates states) {
        std::lock_guard lock(mutex_);
        states_ = states;
    }

private:
    std::mutex mutex_;
    LockKeyStates states_;
};

// Starts as a desktop without a battery.
class SimPowerStatus final : public PowerStatus {
public:
    Result<PowerStatusData> read() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        if (failure_) return error(*failure_);
        return data_;
    }
    PowerStatusData data() const {
        std::lock_guard lock(mutex_);
        return data_;
    }
    // How many reads so far: a read counted after `set` returned saw what it set.
    long reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    void set(PowerStatusData data) {
        std::lock_guard lock(mutex_);
        data_ = data;
    }
    // Every later read fails with `text`; nothing reads again.
    void fail(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    PowerStatusData data_;
    std::optional<std::string> failure_;
    long reads_ = 0;
};

}  // namespace tavrel::platform::sim
