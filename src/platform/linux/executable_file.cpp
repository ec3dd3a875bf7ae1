/*
 * Writes an executable file, renames and removes paths, flushes a folder's entries to disk, and
 * starts a program in a session of its own with no standard streams. Each failure comes back as an
 * OS error built from errno, or from the spawn's return code.
 */
#include "platform/executable_file.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

extern char** environ;

namespace tavrel::platform {

Status write_executable(const std::filesystem::path& path, std::string_view data) {
    // A new file gets 0755 less the umask, and an existing one is emptied first; the fchmod below
    // then sets exactly 0755 either way.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return os_error(errno);
    auto fail = [fd](int code) {
        ::close(fd);
        return Status(os_error(code));
    };
    while (!data.empty()) {
        // write may take fewer bytes than asked, so the loop drops what was written and goes on
        // until the view is empty; EINTR retries with nothing written.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    // An existing file keeps its old mode through O_CREAT.
    if (::fchmod(fd, 0755) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    // A close failure is still reported, since close can be where a delayed write error shows.
    if (::close(fd) != 0) return os_error(errno);
    return {};
}

Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    return {};
}

Status remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

void sync_folder(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: a folder that can't be opened, or a failed fsync, is ignored, as the function
    // returns nothing.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
    // The strings are copied into `owned` so posix_spawn gets writable buffers that live until it
    // returns; argv[0] is the program path itself.
    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Every descriptor above stderr is closed in the child, so it inherits none of this process's
    // open files.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts a new session, away from this process's terminal and process group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    // Not looked up on PATH: exactly this file.
    const int rc = posix_spawn(&pid, owned.front().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than setting errno.
    if (rc != 0) return os_error(rc);
    // A detached thread waits for the child so that, once the child exits, no zombie is left; the
    // thread ends with the child.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace tavrel::platform
