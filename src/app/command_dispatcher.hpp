#pragma once
// The program's command table: every command the page may call besides the shell's own
// built-ins. Names match exactly; arguments are decoded in the table's order; a command runs
// at once on the receiving thread (inline) or as a task on the shell's task runtime.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "installer/installer.hpp"
#include "launch/launch_mode.hpp"
#include "media/media_command.hpp"
#include "platform/launcher.hpp"
#include "platform/registry.hpp"
#include "shell/request.hpp"
#include "system/volume_commands.hpp"
#include "updater/update_commands.hpp"

namespace tavrel::lib {

// The sending end of the media channel: managed state in App mode.
using MediaCommands = Sender<media::MediaCommand>;

// The serial queue that carries out set_settings requests one at a time, in the order they
// were received, so an older tree can never be stored after a newer one.
inline constexpr std::string_view SETTINGS_QUEUE = "settings";

// What the command bodies reach besides the application: the process's own by default.
struct CommandEnv {
    std::function<LaunchMode()> launch_mode;
    std::function<platform::Registry()> registry;
    std::function<std::shared_ptr<platform::Launcher>()> launcher;
    const system::VolumeQueue* volume = nullptr;
    std::function<void(const shell::App&)> exit;           // exit_app
    std::function<void(const shell::App&)> open_settings;  // open_settings_window
    std::function<installer::InstallerEnv(const shell::App&)> installer;
    std::function<std::filesystem::path()> install_dir;
    updater::StartFn start_detached;
    std::function<updater::CycleEnv(const shell::App&)> update_cycle;
    std::function<std::optional<std::filesystem::path>()> changelog_path;

    static CommandEnv from_process();
};

shell::InvokeHandler make_command_dispatcher(CommandEnv env = CommandEnv::from_process());

// The table over the process's own facilities, for the shell's invoke handler. True when the
// name is a command (the request is then answered, now or by its task); false leaves the
// request to the shell, which rejects it as not found.
bool command_dispatcher(shell::Request request);

// Every command name, in the table's order.
std::vector<std::string_view> command_names();

}  // namespace tavrel::lib
