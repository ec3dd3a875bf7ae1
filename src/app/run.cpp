#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "app/app_setup.hpp"
#include "app/command_dispatcher.hpp"
#include "app/hit_region.hpp"
#include "app/run_events.hpp"
#include "app/second_start.hpp"
#include "base/log.hpp"
#include "config/app_context.hpp"
#include "launch/sign_in_start.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "shell/request.hpp"
#include "updater/updater.hpp"

namespace tavrel::lib {

namespace {

struct ContextJob {
    const std::function<shell::Context()>* build = nullptr;
    std::optional<shell::Context> context;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = (*job->build)();
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it. Nothing when
// building failed; a thread that cannot be created stops the process.
std::optional<shell::Context> build_context_on_large_stack(const std::function<shell::Context()>& build) {
    ContextJob job{&build, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIGURATION_STACK);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        diag("unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
        std::fflush(nullptr);
        std::_Exit(CONFIGURATION_FAILED_EXIT);
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace

StartupEnv StartupEnv::from_process(std::function<std::unique_ptr<shell::Backend>()> make_backend) {
    StartupEnv env;
    env.args = platform::process_args();
    env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    env.launch_mode = [] { return LAUNCH_MODE.get(); };
    env.make_backend = std::move(make_backend);
    env.build_context = [] { return config::build_app_context(shell::embedded_assets()); };
    env.autostart = [] { return sign_in_start(); };
    env.setup = app_setup_shim;
    env.on_run_event = lib::on_run_event;
    return env;
}

int run(StartupEnv env) {
    // The copy this start replaces needs a moment to end.
    const bool after_update = has_arg(env.args, "--after-update");
    if (after_update) env.sleep(AFTER_UPDATE_WAIT);

    shell::Builder builder(env.make_backend());
    builder.args(env.args);

    // One running island per user; the installer and the uninstaller may run beside it.
    // After an update the copy being replaced may still hold the guard while it ends: wait for
    // it to let go rather than hand this start over to it.
    if (env.launch_mode() == LaunchMode::App)
        builder.single_instance(on_second_instance, after_update ? AFTER_UPDATE_GUARD_WAIT : std::chrono::milliseconds(0));
    // Started at sign-in with no extra arguments.
    if (env.autostart) builder.autostart(env.autostart());
    builder.updater(updater::make_updater);
    builder.manage(std::make_shared<HitRegion>());
    builder.invoke_handler(command_dispatcher);
    builder.on_window_event(window_event_handler);
    builder.setup(env.setup);

    std::optional<shell::Context> context = build_context_on_large_stack(env.build_context);
    if (!context) {
        diag("generated configuration failed during creation");
        return CONFIGURATION_FAILED_EXIT;
    }

    if (auto replaced = updater::replaced_config()) context->updater = *replaced;

    // A second start hands over here.
    auto built = builder.build(std::move(*context));
    if (!built) {
        diag("application could not be built: " + built.error());
        return CONFIGURATION_FAILED_EXIT;
    }
    if (!built->has_value()) return 0;
    const shell::App app = **built;

    // Serves until an exit request is accepted.
    auto code = app.run(env.on_run_event);
    if (!code) {
        diag(code.error());
        app.cleanup_before_exit();
        return CONFIGURATION_FAILED_EXIT;
    }
    return *code;
}

void process_main(std::function<std::unique_ptr<shell::Backend>()> make_backend) {
    int code = run(StartupEnv::from_process(std::move(make_backend)));
    std::fflush(nullptr);
    // Worker threads run until the process ends; nothing is torn down behind their backs.
    std::_Exit(code);
}

}  // namespace tavrel::lib
