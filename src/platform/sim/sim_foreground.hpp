#pragma once
// A foreground window the test or the host script sets; read by the display watcher's thread.

#include <mutex>
#include <optional>

#include "platform/foreground.hpp"

namespace tavrel::platform::sim {

class SimForegroundWindow final : public ForegroundWindow {
public:
    void set(std::optional<ForegroundInfo> info) {
        std::lock_guard lock(mutex_);
        info_ = std::move(info);
    }
    std::optional<ForegroundInfo> query() override {
        std::lock_guard lock(mutex_);
        return info_;
    }

private:
    std::mutex mutex_;
    std::optional<ForegroundInfo> info_;
};

}  // namespace tavrel::platform::sim
