#pragma once
// The simulated desktop's default handler: it opens nothing and records every request, so
// tests and the headless host can see what the program asked to open.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.hpp"

namespace tavrel::platform::sim {

class SimLauncher final : public Launcher {
public:
    Status open(std::string_view target) override {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(target);
        if (failure_) return error(*failure_);
        return {};
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Every later request fails with `text` (recorded all the same); null succeeds again.
    void fail(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::optional<std::string> failure_;
};

}  // namespace tavrel::platform::sim
