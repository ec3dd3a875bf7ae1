/*
 * Starts programs detached from this process and opens targets through xdg-open. A process-wide
 * launcher slot, guarded by one mutex, holds an XdgLauncher made on first request unless
 * set_desktop_launcher put another one there.
 */
#include "platform/linux/xdg_launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace tavrel::platform {

Status spawn_program(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is the program itself, then the arguments; `owned` keeps the strings alive while
    // argv points into them.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin reads from /dev/null, so the child never takes our input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The started program must not hold our sockets, pipes or lock files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets its own session, apart from our terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    // posix_spawnp searches PATH; a failure comes back in rc, not in errno.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return os_error(rc);

    // Nobody waits for the program, but its exit must not leave a zombie behind.
    std::thread([pid] {
        // Only an interrupted wait is repeated; any other failure ends the thread.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Status XdgLauncher::open(std::string_view target) {
    if (target.starts_with("ms-settings:")) return os_error(ENOENT);
    return spawn_program("xdg-open", {std::string(target)});
}

namespace {
std::mutex launcher_mutex;
std::shared_ptr<Launcher>& launcher_slot() {
    static std::shared_ptr<Launcher> slot;
    return slot;
}
}  // namespace

std::shared_ptr<Launcher> desktop_launcher() {
    std::lock_guard lock(launcher_mutex);
    auto& slot = launcher_slot();
    // A slot cleared by set_desktop_launcher(nullptr) gets a fresh XdgLauncher here.
    if (!slot) slot = std::make_shared<XdgLauncher>();
    return slot;
}

void set_desktop_launcher(std::shared_ptr<Launcher> launcher) {
    std::lock_guard lock(launcher_mutex);
    launcher_slot() = std::move(launcher);
}

}  // namespace tavrel::platform
