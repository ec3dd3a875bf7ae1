#pragma once
// A child process with pipes on its standard streams, for tests that run the built programs.
// Reading waits against a deadline, never by sleeping: with poll() here, and on Windows (a
// marked seam; child_process_win.cpp) with overlapped reads of named pipes.

#ifdef _WIN32
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::test {

class ChildProcess {
public:
    // `env` entries replace or add to this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    int pid() const;

    void write_line(const std::string& line);
    void close_stdin();

    // The next line of standard output; nothing at the deadline or at its end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads standard output until a line contains `text`; false at the deadline.
    bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Every standard output line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // Everything the child wrote to standard error until it closed it (it has ended).
    std::string drain_stderr(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The exit code; nothing when it has not ended by the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Ends it at once, with `killed_code` for its exit code (what a SIGKILL gives elsewhere).
    void kill();
    static constexpr int killed_code = 128 + 9;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> lines_;
};

}  // namespace tavrel::test
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tavrel::test {

class ChildProcess {
public:
    // `env` entries replace or add to this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env) merged[k] = v;
        std::vector<std::string> env_text;
        for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);

        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait(std::chrono::seconds(10));
        }
        close_stdin();
        ::close(stdout_);
        ::close(stderr_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void write_line(const std::string& line) {
        std::string text = line + "\n";
        [[maybe_unused]] auto n = ::write(stdin_, text.data(), text.size());
    }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // The next line of standard output; nothing at the deadline or at its end.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return next_line(stdout_, out_buffer_, timeout);
    }
    // Reads standard output until a line contains `text`; false at the deadline.
    bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            auto line = read_line(left);
            if (!line) return false;
            lines_.push_back(*line);
            if (line->find(text) != std::string::npos) return true;
        }
    }
    // Every standard output line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    // Everything the child wrote to standard error until it closed it (it has ended).
    std::string drain_stderr(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string all;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{stderr_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            ssize_t n = ::read(stderr_, buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }

    // The exit code (or 128 + signal); nothing when it has not ended by the deadline.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (status_ || pid_ <= 0) return status_;
        // A process descriptor becomes readable when the child ends.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
            ::close(pidfd);
            if (ready <= 0) return std::nullopt;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

    void kill(int signal) { ::kill(pid_, signal); }
    // Ends it at once; its exit code is then `killed_code`.
    void kill() { kill(SIGKILL); }
    static constexpr int killed_code = 128 + SIGKILL;

private:
    std::optional<std::string> next_line(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffer.find('\n'); end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string out_buffer_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

}  // namespace tavrel::test
#endif
