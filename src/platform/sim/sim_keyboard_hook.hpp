#pragma once
// The simulated desktop's keyboard: a hook host whose key events are injected by tests and the
// headless host. An injected event runs the installed procedure on the hook's own thread (the
// one in run_message_loop), as a real hook would; events the procedure passes on are recorded
// as having reached other programs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_hook.hpp"

namespace tavrel::platform::sim {

class SimKeyboardHook final : public KeyboardHookHost {
public:
    Status install(HookProc proc, std::function<bool()> taking) override;
    void run_message_loop() override;
    void taking_changed() override;

    // The next install fails with `text` (nothing: it succeeds).
    void fail_install(std::optional<std::string> text);
    bool installed() const;
    // How often the host was told that `taking` may have changed.
    int taking_changes() const;
    // Runs the procedure on the hook's thread and answers its verdict; nothing when no hook
    // runs there within `wait`.
    std::optional<HookVerdict> inject(const KeyEvent& event,
                                      std::chrono::milliseconds wait = std::chrono::seconds(2));
    // The events that reached other programs, oldest first.
    std::vector<KeyEvent> passed_on(bool clear = false);

private:
    struct Pending {
        KeyEvent event;
        std::promise<HookVerdict> verdict;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> install_failure_;
    HookProc proc_;
    bool looping_ = false;
    std::deque<std::shared_ptr<Pending>> queue_;
    std::vector<KeyEvent> passed_;
    int taking_changes_ = 0;
};

}  // namespace tavrel::platform::sim
