#include "platform/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace tavrel::platform {
namespace {

Status spawn_quiet(const std::string& program, std::vector<std::string> argv,
                   const std::filesystem::path* cwd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The started program must not hold our sockets, pipes or lock files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return os_error(rc);

    // Nobody waits for the program, but its exit must not leave a zombie behind.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_quiet(program.string(), std::move(argv), &cwd);
}

Status start_deferred_removal(const std::filesystem::path& folder, std::chrono::seconds delay) {
    if (!folder.is_absolute()) return os_error(EINVAL);
    for (const auto& part : folder.relative_path())
        if (part == "." || part == ".." || part.empty()) return os_error(EINVAL);
    if (folder.relative_path().empty()) return os_error(EINVAL);
    // The script is fixed text; the delay and the folder arrive as $1 and $2, which the shell
    // expands as single words and never parses. It runs outside the folder it removes.
    static const std::filesystem::path kOutside = "/";
    return spawn_quiet("/bin/sh",
                       {"sh", "-c", "sleep \"$1\"; rm -rf -- \"$2\"", "tavrel-rmdir",
                        std::to_string(delay.count()), folder.string()},
                       &kOutside);
}

}  // namespace tavrel::platform
