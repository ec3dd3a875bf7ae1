#pragma once
// Process start-up: prepares the shell, builds the configuration, builds the shell and hands
// the main thread to its run loop. Everything the program does afterwards happens in the hooks
// installed here.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launch/launch_mode.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"
#include "shell/context.hpp"

namespace tavrel::lib {

// The delay a start with "--after-update" waits, so the copy it replaces has ended.
inline constexpr std::chrono::nanoseconds AFTER_UPDATE_WAIT =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);
// How long a start with "--after-update" waits for the replaced copy to release the
// single-instance guard before it would hand over to it.
inline constexpr std::chrono::milliseconds AFTER_UPDATE_GUARD_WAIT = std::chrono::seconds(5);
inline constexpr int CONFIGURATION_FAILED_EXIT = 101;
inline constexpr std::size_t CONFIGURATION_STACK = 8 * 1024 * 1024;

// What start-up takes from the process; tests replace any of it.
struct StartupEnv {
    std::vector<std::string> args;  // program path first
    std::function<void(std::chrono::nanoseconds)> sleep;
    std::function<LaunchMode()> launch_mode;
    std::function<std::unique_ptr<shell::Backend>()> make_backend;
    // Builds the configuration record (on the 8 MiB thread).
    std::function<shell::Context()> build_context;
    std::function<std::shared_ptr<shell::Autostart>()> autostart;
    shell::SetupHook setup;
    // The loop's run-event callback.
    shell::RunHook on_run_event;

    // The real process: its arguments, LAUNCH_MODE, the given backend, the generated
    // configuration and the setup hook.
    static StartupEnv from_process(std::function<std::unique_ptr<shell::Backend>()> make_backend);
};

// Runs the program and answers the exit code the process must end with.
int run(StartupEnv env);

// The executable's entry: runs the program over the executable's backend and ends the process
// with its code.
[[noreturn]] void process_main(std::function<std::unique_ptr<shell::Backend>()> make_backend);

}  // namespace tavrel::lib
