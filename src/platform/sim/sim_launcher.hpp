#pragma once
// The simulated desktop's default handler: it opens nothing and records every request, so
// tests and the headless host can see what the program asked to open.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.hpp"

namespace tavrel::platform::sim {

class SimLauncher final : public Launcher {
public:
    Status open(std::string_view target) override {
        std::function<void(std::string_view)> observer;
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(target);
            if (failure_) return error(*failure_);
            observer = observer_;
        }
        if (observer) observer(target);
        return {};
    }
    // What the simulated person does with each page that opens (called outside the lock).
    void on_open(std::function<void(std::string_view target)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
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
    std::function<void(std::string_view)> observer_;
};

}  // namespace tavrel::platform::sim
