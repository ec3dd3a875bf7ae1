#pragma once
// The setup hook: runs once on the main thread when the window `main` exists. Loads the
// settings, then starts what the launch mode needs: for the installer and uninstaller pages
// only the window placement and hover machinery, for the island also the housekeeping of the
// installed copy and every native worker, each with the state commands use to reach it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/channel.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "launch/launch_mode.hpp"
#include "limits/hook_server.hpp"
#include "media/media_command.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/media_session.hpp"
#include "platform/notifications.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "system/system_indicators.hpp"
#include "system/volume_commands.hpp"

namespace tavrel::lib {

using ThreadBody = std::function<void()>;
// Starts `body` on a thread of its own that runs detached; `name` says which worker it is.
using ThreadSpawner = std::function<void(std::string_view name, ThreadBody body)>;

// A detached thread with the default stack; a thread that cannot be created stops the process.
void spawn_detached(std::string_view name, ThreadBody body);

// The body of the media thread: the media loop over the sessions and the command channel.
using MediaLoop = std::function<void(std::shared_ptr<platform::MediaSessions>, Receiver<media::MediaCommand>, EmitFn)>;
void run_media_loop(std::shared_ptr<platform::MediaSessions> sessions, Receiver<media::MediaCommand> commands,
                    EmitFn emit);
// The body of the system thread: the indicator loop over the volume queue's receiving end.
using SystemLoop = std::function<void(const shell::App&, Receiver<system::VolumeCommand>, system::SystemDevices)>;
void run_system_loop(const shell::App& app, Receiver<system::VolumeCommand> commands, system::SystemDevices devices);

// What the hook takes from the process; tests replace any of it.
struct SetupEnv {
    ThreadSpawner spawn;
    std::function<LaunchMode()> launch_mode;
    std::function<std::shared_ptr<settings::Settings>()> load_settings;
    std::function<std::filesystem::path()> install_dir;
    std::function<void()> repair_autostart;
    std::shared_ptr<platform::MediaSessions> media_sessions;
    MediaLoop media_loop = run_media_loop;
    // The output device's sessions and their loudness, for the ringing detector.
    std::shared_ptr<platform::AudioSessions> audio_sessions;
    // The process's volume slot; set once, in App mode.
    system::VolumeQueue* volume_queue = &system::VOLUME_COMMANDS;
    std::function<std::shared_ptr<platform::KeyboardHookHost>()> keyboard_hook;
    std::function<system::SystemDevices()> system_devices;
    std::shared_ptr<platform::NotificationPlatform> notifications;
    // Starts the periodic update check on the application's task runtime.
    std::function<void(const shell::App&)> spawn_auto_update;
    // The Claude Code hook endpoint's port (the product's own unless the environment names one).
    uint16_t hook_port = limits::HOOK_PORT;
    SystemLoop system_loop = run_system_loop;

    // LAUNCH_MODE, settings.json, the install folder, the user's registry, the simulated
    // desktop's media sessions, the media and indicator loops, the desktop's keyboard, audio
    // (volume and sessions), lock keys, power status and notifications, TAVREL_HOOK_PORT and
    // detached threads.
    static SetupEnv from_process();
};

// A failure to switch click-through on or to show the window is the hook's error, which stops
// the process before the window is shown; a missing window `main` stops it at once.
Status app_setup(const shell::App& app, const SetupEnv& env);

// The hook as the shell calls it, for this process.
Status app_setup_shim(const shell::App& app);

// The window placement and fullscreen watcher, on its own thread.
void spawn_fullscreen_watcher(const shell::App& app, const ThreadSpawner& spawn = spawn_detached);
// The hover watcher of `main`, on its own thread.
void spawn_hover_watcher(const shell::App& app, const shell::Window& main,
                         const ThreadSpawner& spawn = spawn_detached);

}  // namespace tavrel::lib
