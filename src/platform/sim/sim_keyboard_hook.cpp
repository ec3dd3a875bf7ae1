/*
 * Runs key events through the installed procedure on the thread inside run_message_loop. inject
 * queues an event and waits on a promise that the loop fulfils with the verdict, and all state is
 * shared through one mutex and one condition variable.
 */
#include "platform/sim/sim_keyboard_hook.hpp"

namespace tavrel::platform::sim {

Status SimKeyboardHook::install(HookProc proc, std::function<bool()>) {
    std::lock_guard lock(mutex_);
    // While a failure text is set, every install fails and the earlier procedure stays in place.
    if (install_failure_) return error(*install_failure_);
    proc_ = std::move(proc);
    return {};
}

void SimKeyboardHook::run_message_loop() {
    std::unique_lock lock(mutex_);
    looping_ = true;
    // Wakes any injector that is waiting for the loop to start.
    wake_.notify_all();
    for (;;) {
        // The loop never returns, and it sleeps until an event is queued.
        wake_.wait(lock, [&] { return !queue_.empty(); });
        auto next = std::move(queue_.front());
        queue_.pop_front();
        HookProc proc = proc_;
        // The procedure runs without the lock so it can call back into this host, and because it
        // is a copy, a later install cannot swap it out in the middle of a call.
        lock.unlock();
        const HookVerdict verdict = proc ? proc(next->event) : HookVerdict::pass;
        lock.lock();
        if (verdict == HookVerdict::pass) passed_.push_back(next->event);
        next->verdict.set_value(verdict);
    }
}

void SimKeyboardHook::taking_changed() {
    std::lock_guard lock(mutex_);
    ++taking_changes_;
}

int SimKeyboardHook::taking_changes() const {
    std::lock_guard lock(mutex_);
    return taking_changes_;
}

void SimKeyboardHook::fail_install(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    install_failure_ = std::move(text);
}

bool SimKeyboardHook::installed() const {
    std::lock_guard lock(mutex_);
    return proc_ != nullptr;
}

std::optional<HookVerdict> SimKeyboardHook::inject(const KeyEvent& event, std::chrono::milliseconds wait) {
    auto pending = std::make_shared<Pending>();
    pending->event = event;
    auto verdict = pending->verdict.get_future();
    {
        std::unique_lock lock(mutex_);
        // Nothing is queued unless the loop is running and a procedure is installed within wait.
        if (!wake_.wait_for(lock, wait, [&] { return looping_ && proc_ != nullptr; })) return std::nullopt;
        queue_.push_back(pending);
        wake_.notify_all();
    }
    // The same wait applies again here, so a call can take up to twice wait. An event that times
    // out here stays queued and is still processed.
    if (verdict.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return verdict.get();
}

std::vector<KeyEvent> SimKeyboardHook::passed_on(bool clear) {
    std::lock_guard lock(mutex_);
    auto out = passed_;
    if (clear) passed_.clear();
    return out;
}

}  // namespace tavrel::platform::sim
