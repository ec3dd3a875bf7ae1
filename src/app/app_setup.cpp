/*
 * Runs the shell's one-time setup hook. It loads the settings into the app's managed state and
 * looks up the main window. In App launch mode it then removes the old executable, repairs
 * autostart and starts every worker thread, giving each the event emitter, a settings reader and
 * the shared state or channel it needs. Every thread and process dependency comes through
 * SetupEnv, which from_process fills with the desktop ones and tests may replace. Last come the
 * fullscreen watcher, click-through, showing the window, the optional settings window and the
 * hover watcher, in that order.
 */
#include "app/app_setup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/hover_watcher.hpp"
#include "app/second_start.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/ports.hpp"
#include "config/app_context.hpp"
#include "discord/ring/ring.hpp"
#include "discord/worker.hpp"
#include "display/display_thread.hpp"
#include "launch/autostart.hpp"
#include "limits/hook_server.hpp"
#include "limits/limits_record.hpp"
#include "limits/worker.hpp"
#include "media/media_command.hpp"
#include "media/media_monitor.hpp"
#include "notifications/notification_mirror.hpp"
#include "platform/os_error.hpp"
#include "program/flags.hpp"
#include "steam/steam_monitor.hpp"
#include "system/volume_key_hook.hpp"
#include "updater/update_cycle.hpp"

namespace tavrel::lib {

namespace {

// The app is captured by value, so the callback stays usable on worker threads after setup
// returns; whether the emit succeeded is dropped.
EmitFn emitter(const shell::App& app) {
    return [app](std::string_view event, const Json& payload) { (void)app.emit(event, payload); };
}

// The island's own workers, in the order they start. A state is registered before the first
// thread that uses it, except the media sender, which follows its loop (the channel exists).
void start_app_workers(const shell::App& app, const SetupEnv& env,
                       const std::shared_ptr<settings::Settings>& settings) {
    // Built once and copied into each worker's body, so all workers emit through the same app and
    // read the same settings store.
    const EmitFn emit = emitter(app);
    const SettingFn setting = settings::setting_reader(settings);

    // Each channel is split here: the receiving end goes to one thread, the sending end to managed
    // state or a slot that commands reach.
    auto [media_tx, media_rx] = make_channel<media::MediaCommand>();
    // Thread bodies are copyable; the receiving end is not.
    auto media_commands = std::make_shared<Receiver<media::MediaCommand>>(std::move(media_rx));
    env.spawn("media_thread", [loop = env.media_loop, sessions = env.media_sessions, media_commands, emit] {
        // The receiver is moved out of its shared holder when the thread body runs; spawn_detached
        // calls the body once, so the holder is emptied only once.
        loop(sessions, std::move(*media_commands), emit);
    });
    // Managed state is looked up by type, so the media_command body can obtain this sender without
    // knowing about the thread.
    app.manage(std::make_shared<Sender<media::MediaCommand>>(std::move(media_tx)));

    env.spawn("steam_thread", [emit, setting] { steam::steam_thread(emit, setting); });

    auto [discord_tx, discord_rx] = make_channel<discord::DiscordCommand>();
    // The control owns the sending end and is shared three ways: managed state for get_discord and
    // discord_command, and a capture of the worker loop.
    auto discord_control = std::make_shared<discord::DiscordControl>(std::move(discord_tx));
    app.manage(discord_control);
    auto discord_commands = std::make_shared<Receiver<discord::DiscordCommand>>(std::move(discord_rx));
    env.spawn("discord_worker_loop", [setting, emit, discord_control, discord_commands] {
        discord::discord_worker_loop(discord::product_discord_env(setting, emit, discord_control, common::LANGUAGE_TR),
                                     std::move(*discord_commands));
    });

    // The ringing detector gets the output device's audio sessions from env, which from_process
    // fills with the desktop ones.
    env.spawn("discord_ring_loop", [setting, emit, audio = env.audio_sessions] {
        discord_ring::discord_ring_loop(setting, audio, emit);
    });

    // The volume queue exists before either of its users starts; the hook sends on it, the
    // indicator loop alone receives.
    auto [volume_tx, volume_rx] = make_channel<system::VolumeCommand>();
    // The sender is stored in the process-wide slot (by default system::VOLUME_COMMANDS) before
    // either thread spawns, so the hook thread and the set_volume command send into a queue that
    // already exists.
    system::VolumeQueue* queue = env.volume_queue;
    (void)queue->set(std::move(volume_tx));
    auto volume_commands = std::make_shared<Receiver<system::VolumeCommand>>(std::move(volume_rx));
    // Both factories are called here on the setup thread, not inside the new threads; a factory
    // left empty gives a null hook or default SystemDevices.
    env.spawn("keyboard_hook_thread", [hook = env.keyboard_hook ? env.keyboard_hook() : nullptr, queue] {
        system::keyboard_hook_thread(hook, *queue);
    });
    env.spawn("system_thread", [loop = env.system_loop, app, volume_commands,
                                devices = env.system_devices ? env.system_devices() : system::SystemDevices{}] {
        loop(app, std::move(*volume_commands), devices);
    });

    // One LimitsState is shared by the limits thread, which fills it, and the get_limits command,
    // which reads it through managed state.
    auto limits_state = std::make_shared<limits::LimitsState>();
    app.manage(limits_state);
    env.spawn("limits_thread_main", [limits_state, setting, emit] {
        limits::limits_thread_main(*limits_state, setting, emit);
    });
    // The port is env.hook_port: limits::HOOK_PORT unless from_process read another from the
    // environment.
    limits::HookServerOptions hook_options;
    hook_options.port = env.hook_port;
    env.spawn("hook_server_loop", [hook_options, emit] { limits::hook_server_loop(hook_options, emit); });

    // Registered holding "" before the mirror's first tick, which comes 800 ms after it starts.
    auto access = std::make_shared<notifications::NotificationAccess>();
    app.manage(access);
    // The same access object is captured by the thread and already registered, so
    // notification_access can answer before the mirror's first tick.
    env.spawn("notifications_thread", [platform = env.notifications, access, setting, emit] {
        notifications::notifications_thread(platform, access, setting, emit);
    });

    // The update check starts last, after every native worker and its state are in place.
    env.spawn_auto_update(app);
}

}  // namespace

// The name is cut to 15 characters because a Linux thread name holds at most 16 bytes including
// the terminator: "discord_worker_loop" is named "discord_worker_".
void spawn_detached(std::string_view name, ThreadBody body) {
    try {
        std::thread([thread_name = std::string(name.substr(0, 15)), body = std::move(body)] {
            pthread_setname_np(pthread_self(), thread_name.c_str());
            body();
        }).detach();
    } catch (const std::system_error& e) {
        // std::thread throws std::system_error when the OS cannot create a thread; the error is
        // logged with its OS text before the process stops.
        diag("failed to spawn thread " + std::string(name) + ": " + platform::os_error_text(e.code().value()));
        std::abort();
    }
}

// The default MediaLoop: it only forwards to media::media_thread, so tests can put another loop in
// SetupEnv::media_loop.
void run_media_loop(std::shared_ptr<platform::MediaSessions> sessions, Receiver<media::MediaCommand> commands,
                    EmitFn emit) {
    media::media_thread(std::move(sessions), std::move(commands), std::move(emit));
}

// The default SystemLoop, forwarding to system::system_thread.
void run_system_loop(const shell::App& app, Receiver<system::VolumeCommand> commands, system::SystemDevices devices) {
    system::system_thread(app, std::move(commands), std::move(devices));
}

// Factories such as keyboard_hook and system_devices are stored as lambdas, so the desktop objects
// are created only when app_setup calls them, in App mode.
SetupEnv SetupEnv::from_process() {
    SetupEnv env;
    env.spawn = spawn_detached;
    env.launch_mode = [] { return LAUNCH_MODE.get(); };
    env.load_settings = [] { return settings::load(); };
    env.install_dir = [] { return lib::install_dir(); };
    env.repair_autostart = [] { lib::repair_autostart(); };
    env.media_sessions = platform::desktop_media_sessions();
    env.audio_sessions = platform::desktop_audio_sessions();
    env.keyboard_hook = [] { return platform::desktop_keyboard_hook(); };
    env.system_devices = [] { return system::SystemDevices::desktop(); };
    env.notifications = platform::desktop_notifications();
    env.spawn_auto_update = updater::spawn_auto_update;
    // The port is read from the environment variable named by limits::HOOK_PORT_ENV and converted
    // by limits::hook_port_from.
    env.hook_port = limits::hook_port_from(std::getenv(limits::HOOK_PORT_ENV));
    return env;
}

Status app_setup(const shell::App& app, const SetupEnv& env) {
    // Per-application folders come from the environment (program/app_dirs): nothing to obtain.
    auto settings = env.load_settings();
    // Settings are managed before any worker starts or any command can ask for them, in every
    // launch mode.
    app.manage(settings);

    // A missing main window stops the process instead of returning an error Status.
    auto found = app.get_window(config::MAIN_WINDOW);
    if (!found) {
        diag("main window missing");
        std::abort();
    }
    const shell::Window main = *found;

    const LaunchMode mode = env.launch_mode();
    if (mode == LaunchMode::App) {
        // Left behind by the last update; it may still be in use, which is fine.
        std::error_code ignored;
        // The error_code overload keeps a missing or locked file from throwing; its outcome is
        // ignored.
        std::filesystem::remove(env.install_dir() / OLD_EXE_FILE, ignored);
        env.repair_autostart();
        // Only App mode starts the workers; installer and uninstaller pages get just the watchers
        // below.
        start_app_workers(app, env, settings);
    }

    // Runs in every launch mode, before click-through and showing the window.
    spawn_fullscreen_watcher(app, env.spawn);
    // The window takes no clicks until the hover watcher sees the cursor over the island.
    if (Status through = main.set_ignore_cursor_events(true); !through) return through;
    if (Status shown = main.show(); !shown) return shown;
    // The settings window opens only after the main window is shown, and only for the App mode
    // with a "--settings" argument.
    if (mode == LaunchMode::App && has_arg(app.args(), "--settings")) open_settings_window(app);
    spawn_hover_watcher(app, main, env.spawn);
    return {};
}

// Builds a fresh SetupEnv from the process on each call; the shell runs the hook once.
Status app_setup_shim(const shell::App& app) { return app_setup(app, SetupEnv::from_process()); }

void spawn_fullscreen_watcher(const shell::App& app, const ThreadSpawner& spawn) {
    spawn("display_thread", [app] { display::display_thread(app); });
}

void spawn_hover_watcher(const shell::App& app, const shell::Window& main, const ThreadSpawner& spawn) {
    spawn("hover_watcher", [app, main] { hover_watcher(app, main); });
}

}  // namespace tavrel::lib
