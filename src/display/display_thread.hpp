#pragma once
// The fullscreen watcher on the shell: the window `main`, the settings store and the event
// emitter of the running application. The setup hook starts it on a thread of its own.

#include <optional>
#include <vector>

#include "display/fullscreen_watcher.hpp"
#include "shell/app.hpp"

namespace tavrel::display {

// The window operations of `main`, each carried out by the main thread's loop. The window is
// looked up again by every exists(); the other operations act on the one found then.
class AppDisplayWindow final : public DisplayWindow {
public:
    explicit AppDisplayWindow(shell::App app) : app_(std::move(app)) {}

    bool exists() override;
    std::optional<std::vector<Monitor>> monitors() override;
    std::optional<std::optional<Monitor>> primary_monitor() override;
    std::optional<Size> outer_size() override;
    std::optional<Position> outer_position() override;
    // Posted to the loop, not awaited: the watcher thread never waits for a move.
    void set_position(Position target) override;

private:
    shell::App app_;
    std::optional<shell::Window> window_;
};

// The thread body. The settings store must be registered: its absence stops the process.
[[noreturn]] void display_thread(shell::App app);

}  // namespace tavrel::display
