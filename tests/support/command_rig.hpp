#pragma once
// The command table over the fake shell, with every facility it reaches replaced: a settings
// store in a temporary folder, the user registry in a temporary file, a recording launcher, a
// private volume queue, and recorders for the exit request and the settings request.
//
// The states come from the program's own setup hook (app_setup) in the rig's launch mode, as
// the real shell runs it: whatever the hook registers the commands see, and nothing else. The
// worker threads it starts are kept, not run, except the media and system threads, whose loops
// are stand-ins that hand the receiving ends of the media channel and the volume queue to the
// test.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <map>

#include "app/app_setup.hpp"
#include "app/command_dispatcher.hpp"
#include "app/hit_region.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "discord/discord_state.hpp"
#include "installer/installer.hpp"
#include "platform/data_protection.hpp"
#include "platform/executable_file.hpp"
#include "platform/os_error.hpp"
#include "platform/sim/media_session.hpp"
#include "platform/sim/sim_launcher.hpp"
#include "platform/sim/sim_notifications.hpp"
#include "settings/settings.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::test {

class CommandRig {
public:
    explicit CommandRig(lib::LaunchMode mode = lib::LaunchMode::App,
                        const FakeShell::Configure& configure = {})
        : mode(mode) {
        env_vars.set("XDG_CONFIG_HOME", (root / "config").string())
            .set("XDG_DATA_HOME", (root / "data").string())
            .set("TAVREL_REGISTRY_FILE", registry_file().string());
        write_text(settings_file(), R"({"general":{"language":"en"}})");

        lib::SetupEnv setup;
        setup.spawn = [this](std::string_view name, lib::ThreadBody body) { threads.emplace(std::string(name), std::move(body)); };
        setup.launch_mode = [this] { return this->mode; };
        setup.load_settings = [this] {
            return settings::load(settings_file(), platform::DataProtection(root / "user.key"));
        };
        setup.install_dir = [this] { return root / "install"; };
        setup.repair_autostart = [] {};
        setup.media_sessions = std::make_shared<platform::sim::SimMediaSessions>(clock);
        setup.media_loop = [this](auto, Receiver<media::MediaCommand> commands, EmitFn) {
            media_rx.emplace(std::move(commands));
        };
        setup.system_loop = [this](const shell::App&, Receiver<system::VolumeCommand> commands, system::SystemDevices) {
            volume_rx.emplace(std::move(commands));
        };
        setup.volume_queue = &volume;
        setup.notifications = notifications;
        // The periodic update check is a task of the real App; here it is noted, never run.
        setup.spawn_auto_update = [this](const shell::App&) { threads.emplace("auto_update_loop", [] {}); };

        // As `run` builds the shell: the hit region in every mode, then the setup hook.
        shell = std::make_unique<FakeShell>([&](shell::Builder& b) {
            b.manage(std::make_shared<lib::HitRegion>());
            b.setup([setup](const shell::App& app) { return lib::app_setup(app, setup); });
            if (configure) configure(b);
        });
        if (!shell->prepare_status()) std::abort();
        store = shell->app().try_state<settings::Settings>();
        // Their loops are the stand-ins above: running the bodies hands the receiving ends over.
        for (const char* name : {"media_thread", "system_thread"})
            if (auto body = threads.find(name); body != threads.end()) body->second();

        lib::CommandEnv env;
        env.launch_mode = [this] { return this->mode; };
        env.registry = [this] { return platform::Registry(registry_file()); };
        env.launcher = [this] { return launcher; };
        env.volume = setup.volume_queue;
        env.exit = [this](const shell::App&) { note("exit"); };
        env.open_settings = [this](const shell::App&) { note("open settings"); };
        env.installer = [this](const shell::App& app) { return installer_env(app.version()); };
        env.install_dir = [this] { return install_dir(); };
        env.start_detached = platform::start_detached;
        env.update_cycle = [this](const shell::App& app) {
            updater::CycleEnv cycle = updater::CycleEnv::for_app(app);
            cycle.install_dir = install_dir();
            cycle.registry = platform::Registry(registry_file());
            cycle.changelog_path = changelog_file();
            return cycle;
        };
        env.changelog_path = [this] { return std::optional<std::filesystem::path>(changelog_file()); };
        dispatch = lib::make_command_dispatcher(std::move(env));
    }

    std::filesystem::path settings_file() const { return root / "config" / "com.halvo.tavrel" / "settings.json"; }
    // The user registry the commands see: a file in the rig's folder, or on Windows (a marked
    // seam), where the registry is the system's, a key of the rig's own under the user's one,
    // removed with the rig.
    std::filesystem::path registry_file() const {
#ifdef _WIN32
        return "HKEY_CURRENT_USER\\" + registry_key();
#else
        return root / "registry.json";
#endif
    }
    std::string registry_key() const { return "Software\\tavrel-tests\\" + root.path().filename().string(); }
    ~CommandRig() {
#ifdef _WIN32
        (void)platform::Registry(L"HKEY_CURRENT_USER").delete_tree(registry_key());
#endif
    }
    // The install folder the commands see: `install_folder` when a test sets one.
    std::filesystem::path install_dir() const {
        return install_folder ? *install_folder : root / "data" / "Programs" / "Tavrel";
    }
    std::filesystem::path changelog_file() const { return root / "config" / "com.halvo.tavrel" / "changelog.json"; }
    // The executable the installer copies: a small stand-in outside the install folder.
    std::filesystem::path running_exe() const { return root / "Downloads" / "Tavrel.exe"; }

    // The real installer in the rig's folders, but other copies, deferred removals and the
    // start of the installed copy are only recorded.
    installer::InstallerEnv installer_env(std::string version) {
        auto env = installer::InstallerEnv::from_process(std::move(version));
        if (!std::filesystem::exists(running_exe())) write_text(running_exe(), "#!/bin/sh\n");
        env.current_exe = [this]() -> Result<std::filesystem::path> { return running_exe(); };
        env.install_dir = [this] { return install_dir(); };
        env.registry = [this] { return platform::Registry(registry_file()); };
        env.stop_other_instances = [this] { note("stop others"); };
        env.start_deferred_removal = [this](const std::filesystem::path& folder, std::chrono::seconds,
                                            const std::vector<std::filesystem::path>&) {
            note("remove later " + folder.string());
            return Status{};
        };
        env.start_detached = [this](const std::filesystem::path& exe, const std::filesystem::path& cwd) -> Status {
            note("start " + exe.string() + " in " + cwd.string());
            if (!std::filesystem::exists(exe)) return platform::os_error(ENOENT);
            return {};
        };
        return env;
    }
    const shell::App& app() const { return shell->app(); }

    // Nothing when the table does not know the name; else the answer: the reply's JSON text
    // or the rejection. Waits for a task's answer.
    std::optional<Result<std::string>> call(const std::string& name,
                                            std::variant<Json, shell::Bytes> args = Json::object()) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto future = answer->get_future();
        shell::Reply reply(name, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
        if (!dispatch(shell::Request{name, std::move(args), app(), reply})) {
            reply.reject(shell::command_not_found_text(name));  // what the shell does
            return std::nullopt;
        }
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return Result<std::string>(error("no answer"));
        return future.get();
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }

    TempDir root;
    std::optional<std::filesystem::path> install_folder;
    ScopedEnv env_vars;
    lib::LaunchMode mode;
    ManualClock clock;
    // The notification mirror's listener; its thread is kept, not run.
    std::shared_ptr<platform::sim::SimNotifications> notifications = std::make_shared<platform::sim::SimNotifications>();
    std::shared_ptr<settings::Settings> store;  // the one the setup hook loaded
    std::unique_ptr<FakeShell> shell;
    std::shared_ptr<platform::sim::SimLauncher> launcher = std::make_shared<platform::sim::SimLauncher>();
    system::VolumeQueue volume;  // the island's volume queue, set by the setup hook in App mode
    std::multimap<std::string, lib::ThreadBody, std::less<>> threads;  // started by the setup hook
    std::optional<Receiver<media::MediaCommand>> media_rx;  // the media loop's end of its channel
    std::optional<Receiver<system::VolumeCommand>> volume_rx;  // the indicator loop's end
    shell::InvokeHandler dispatch;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Everything waiting in a channel, without waiting for more.
template <class T>
std::vector<T> drain(Receiver<T>& rx) {
    std::vector<T> out;
    T item{};
    while (rx.try_recv(item) == RecvStatus::item) out.push_back(item);
    return out;
}

}  // namespace tavrel::test
