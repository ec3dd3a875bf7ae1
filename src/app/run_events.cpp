/*
 * Two hooks the builder installs: one vets exit requests, the other window events; both only log
 * and prevent, and leave every other event untouched.
 */
#include "app/run_events.hpp"

#include <variant>

#include "base/log.hpp"
#include "config/app_context.hpp"

namespace tavrel::lib {

// For example, 3 gives "Some(3)" and no code gives "None".
std::string exit_code_text(std::optional<int> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

void on_run_event(const shell::App&, shell::RunEvent& event) {
    auto* exit = std::get_if<shell::ExitRequested>(&event);
    if (!exit) return;
    diag("exit requested (code " + exit_code_text(exit->code()) + ")");
    // Only the program's own requests carry a code; the shell's (the last window gone) do not.
    if (!exit->code()) exit->prevent_exit();
}

// Close requests for any other window pass through unchanged.
void window_event_handler(const shell::Window& window, shell::WindowEvent& event) {
    if (auto* close = std::get_if<shell::CloseRequested>(&event)) {
        if (window.label() == config::MAIN_WINDOW) {
            diag("close requested, ignored (quit from settings)");
            close->prevent_close();
        }
    } else if (std::holds_alternative<shell::Destroyed>(event)) {
        diag("window destroyed: " + window.label());
    }
}

}  // namespace tavrel::lib
