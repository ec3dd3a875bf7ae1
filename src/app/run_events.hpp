#pragma once
// The program ends only when it asks to: the island window refuses to be closed, the run loop
// refuses to end without an exit code, and `exit_app` (exit_app.hpp) is the one way to ask.

#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/window.hpp"

namespace tavrel::lib {

// The exit code as the exit line shows it: "Some(0)", "None".
std::string exit_code_text(std::optional<int> code);

// The run-event hook: logs every exit request and refuses one that carries no code.
void on_run_event(const shell::App& app, shell::RunEvent& event);

// The window-event hook: a close request for `main` is refused, every destroyed window logged.
void window_event_handler(const shell::Window& window, shell::WindowEvent& event);

}  // namespace tavrel::lib
