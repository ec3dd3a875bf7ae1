#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::string_view kId = "com.example.guard-test";

// Sends `payload` as a later start would; answers what the holder acknowledged ("" for nothing).
std::string send_raw(const fs::path& dir, const std::string& payload) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (dir / (std::string(kId) + ".sock")).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

class Holder {
public:
    explicit Holder(const fs::path& dir) {
        auto acquired = InstanceGuard::acquire(dir, kId, {{"first"}, "/"});
        if (!acquired || acquired->handed_over) std::abort();
        guard_ = std::move(acquired->guard);
        guard_->serve([this](Handover h) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(h));
            changed_.notify_all();
        });
    }
    std::vector<Handover> received(std::size_t at_least = 0) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return received_.size() >= at_least; });
        return received_;
    }
    InstanceGuard& guard() { return *guard_; }

private:
    std::unique_ptr<InstanceGuard> guard_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Handover> received_;
};

TEST(SingleInstance, ALaterStartHandsItsCommandLineOverOnceAndTheGuardCanBeTakenAfterRelease) {
    test::TempDir dir;
    Holder holder(dir.path());

    auto second = InstanceGuard::acquire(dir.path(), kId, {{"/opt/Tavrel.exe", "--settings"}, "/home/u"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->guard);
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"/opt/Tavrel.exe", "--settings"}));
    EXPECT_EQ(received[0].cwd, "/home/u");

    holder.guard().release();
    EXPECT_FALSE(fs::exists(dir / (std::string(kId) + ".sock")));
    auto next = InstanceGuard::acquire(dir.path(), kId, {{"third"}, "/"}, 0ms);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next->guard);
    EXPECT_EQ(holder.received().size(), 1u);
}

TEST(SingleInstance, AStartThatReplacesAnEndingCopyWaitsForItsLockInsteadOfHandingOver) {
    test::TempDir dir;
    Holder holder(dir.path());
    // The holder is still serving while it ends; it lets go a moment later.
    auto ending = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        holder.guard().release();
    });
    auto replacing = InstanceGuard::acquire(dir.path(), kId, {{"Tavrel.exe", "--after-update"}, "/"}, 3s, 5s);
    ending.get();
    ASSERT_TRUE(replacing.ok()) << replacing.error();
    EXPECT_FALSE(replacing->handed_over);
    EXPECT_TRUE(replacing->guard);
    EXPECT_TRUE(holder.received().empty());
}

TEST(SingleInstance, TheHolderIgnoresMessagesItCannotTrust) {
    test::TempDir dir;
    Holder holder(dir.path());
    EXPECT_EQ(send_raw(dir.path(), "not json\n"), "");
    EXPECT_EQ(send_raw(dir.path(), R"({"args":"x","cwd":"/"})" "\n"), "");
    EXPECT_EQ(send_raw(dir.path(), R"({"args":[],"cwd":")" + std::string(InstanceGuard::max_message, 'a') + "\"}\n"), "");
    EXPECT_EQ(send_raw(dir.path(), R"({"args":[1],"cwd":"/"})" "\n"), "");
    // A well-formed one still gets through afterwards.
    EXPECT_EQ(send_raw(dir.path(), R"({"args":["a"],"cwd":"/"})" "\n"), "ok\n");
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"a"});
}

TEST(SingleInstance, APeerOfAnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch users (runs as root in CI)";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    Holder holder(dir.path());
    ::chmod((dir / (std::string(kId) + ".sock")).c_str(), 0777);  // reachable, so the uid check decides

    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string answer = send_raw(dir.path(), R"({"args":["x"],"cwd":"/"})" "\n");
        ::_exit(answer.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the holder answered another user";
    EXPECT_TRUE(holder.received().empty());
}

TEST(SingleInstance, TheRuntimeFolderIsTheUsersOwn) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(runtime_dir(kId).value(), dir.path());

    env.unset("XDG_RUNTIME_DIR").set("TMPDIR", dir.path().string());
    const fs::path own = dir / (std::string(kId) + "-" + std::to_string(::geteuid()));
    ASSERT_EQ(runtime_dir(kId).value(), own);
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that others can enter, or a link planted there, is refused.
    ::chmod(own.c_str(), 0755);
    EXPECT_FALSE(runtime_dir(kId).ok());
    fs::remove(own);
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), own);
    EXPECT_FALSE(runtime_dir(kId).ok());
}

}  // namespace
}  // namespace tavrel::shell
