/*
 * Reports this process's id, and hands out one shared foreground-window source made lazily under a
 * mutex: an X11 one when it opens, else one that reports no window. The setter replaces it.
 */
#include <unistd.h>

#include <mutex>

#include "platform/foreground.hpp"
#include "platform/linux/x11_foreground.hpp"

namespace tavrel::platform {

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

namespace {
std::mutex foreground_mutex;
std::shared_ptr<ForegroundWindow>& foreground_slot() {
    static std::shared_ptr<ForegroundWindow> slot;
    return slot;
}
}  // namespace

std::shared_ptr<ForegroundWindow> desktop_foreground() {
    std::lock_guard lock(foreground_mutex);
    auto& slot = foreground_slot();
    if (!slot) {
        if (auto x11 = X11ForegroundWindow::open())
            slot = std::move(x11);
        else
            slot = std::make_shared<NoForegroundWindow>();
    }
    return slot;
}

void set_desktop_foreground(std::shared_ptr<ForegroundWindow> foreground) {
    std::lock_guard lock(foreground_mutex);
    foreground_slot() = std::move(foreground);
}

}  // namespace tavrel::platform
