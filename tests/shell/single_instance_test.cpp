/*
 * Tests the single-instance guard end to end: a first start acquires it and serves a local
 * endpoint (a named pipe on Windows, a Unix socket elsewhere), and later starts hand their
 * arguments and working folder over to it as one JSON line answered "ok\n". Holder wraps the
 * acquired guard and collects handovers under a mutex so a test can block until enough have
 * arrived. Peer and send_raw speak the raw protocol to show how the holder treats malformed,
 * abandoned or stuck connections. Other cases cover release, waiting on an ending holder's lock,
 * and which user may reach the endpoint or runtime folder.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
// Every test passes this same id but its own temporary folder to acquire.
constexpr std::string_view kId = "com.example.guard-test";

// A raw connection to the holder, as a later start (or a stranger) would make it.
class Peer {
public:
    // Never throws on failure: the peer is simply left unconnected, and callers check connected()
    // before using it.
    explicit Peer(const fs::path& endpoint) {
#ifdef _WIN32
        // The pipe has one instance: while the holder is between two peers it answers "busy".
        for (int attempt = 0; attempt < 50 && !connected(); ++attempt) {
            pipe_ = ::CreateFileW(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            // A busy pipe waits up to 200 ms for the holder to free it before the next try; any
            // other error ends the loop with the handle still invalid.
            if (!connected() && ::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(endpoint.c_str(), 200);
            else if (!connected()) break;
        }
#else
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most sizeof - 1 bytes into the zeroed address, so the path stays terminated; a
        // longer endpoint path would be cut short.
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        // On failure the descriptor is closed and set to -1, so connected() reports false.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
#endif
    }
    ~Peer() { close(); }

    bool connected() const {
#ifdef _WIN32
        return pipe_ != INVALID_HANDLE_VALUE;
#else
        return fd_ >= 0;
#endif
    }
    // The write result is ignored; a failed write shows up only as an empty answer. MSG_NOSIGNAL
    // keeps writing to a closed socket from raising SIGPIPE in the test process.
    void send(const std::string& data) {
#ifdef _WIN32
        DWORD n = 0;
        ::WriteFile(pipe_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
#else
        ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
#endif
    }
    // What the holder answers, up to its line feed ("" when it hangs up first).
    std::string answer() {
        std::string text;
        char c;
        // Reads one byte at a time so nothing past the line feed is consumed; an error, zero bytes
        // or end of stream stops early with whatever text has arrived.
        while (text.empty() || text.back() != '\n') {
#ifdef _WIN32
            DWORD n = 0;
            if (!::ReadFile(pipe_, &c, 1, &n, nullptr) || n == 0) break;
#else
            if (::recv(fd_, &c, 1, 0) != 1) break;
#endif
            text += c;
        }
        return text;
    }
    // Resets the handle to its invalid value, so the destructor after an explicit close does not
    // close it again.
    void close() {
#ifdef _WIN32
        if (connected()) ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
#else
        if (connected()) ::close(fd_);
        fd_ = -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// Gives "" both when no connection can be made and when the holder hangs up unanswered, so the
// tests treat both as "not heard".
std::string send_raw(const fs::path& endpoint, const std::string& payload) {
    Peer peer(endpoint);
    if (!peer.connected()) return "";
    peer.send(payload);
    return peer.answer();
}

// On Windows the pipe counts as present unless opening it fails with file-not-found, so a busy or
// refused pipe still exists; elsewhere the socket file's presence decides.
bool endpoint_exists(const fs::path& endpoint) {
#ifdef _WIN32
    HANDLE pipe = ::CreateFileW(endpoint.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    return pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND;
#else
    return fs::exists(endpoint);
#endif
}

class Holder {
public:
    // Aborts outright if this start does not become the holder, because every test below builds on
    // it; serving=false lets a test connect before serve() begins.
    explicit Holder(const fs::path& dir, bool serving = true) {
        auto acquired = InstanceGuard::acquire(dir, kId, {{"first"}, "/"});
        if (!acquired || acquired->handed_over) std::abort();
        guard_ = std::move(acquired->guard);
        if (serving) serve();
    }
    void serve() {
        // Appends under the mutex and wakes any waiter in received(), since the callback may run
        // on another thread.
        guard_->serve([this](Handover h) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(h));
            changed_.notify_all();
        });
    }
    // Waits up to 10 seconds for at least at_least handovers, then returns a copy of whatever
    // arrived, even if fewer; the default of 0 returns at once.
    std::vector<Handover> received(std::size_t at_least = 0) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return received_.size() >= at_least; });
        return received_;
    }
    InstanceGuard& guard() { return *guard_; }
    const fs::path& endpoint() { return guard_->endpoint(); }

private:
    std::unique_ptr<InstanceGuard> guard_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Handover> received_;
};

TEST(SingleInstance, ALaterStartHandsItsCommandLineOverOnceAndTheGuardCanBeTakenAfterRelease) {
    test::TempDir dir;
    Holder holder(dir.path());
    const fs::path endpoint = holder.endpoint();

    // The holder is serving, so this start is expected to hand over its arguments and come back
    // without a guard.
    auto second = InstanceGuard::acquire(dir.path(), kId, {{"/opt/Tavrel.exe", "--settings"}, "/home/u"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->guard);
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"/opt/Tavrel.exe", "--settings"}));
    EXPECT_EQ(received[0].cwd, "/home/u");

    // After release the endpoint is gone, so a third acquire allowed 0 ms of waiting gets the
    // guard at once, and the holder's callback sees nothing more.
    holder.guard().release();
    EXPECT_FALSE(endpoint_exists(endpoint));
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
    // The release comes 300 ms into this acquire; it must end holding the guard, not handing over,
    // even though the holder was still serving when it began.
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
    // Each malformed message gets the connection closed with no answer: not JSON, args not an
    // array, a line longer than max_message, and a non-string argument.
    EXPECT_EQ(send_raw(holder.endpoint(), "not json\n"), "");
    EXPECT_EQ(send_raw(holder.endpoint(), R"({"args":"x","cwd":"/"})" "\n"), "");
    // The cwd alone is max_message characters, so the whole line exceeds the limit.
    EXPECT_EQ(send_raw(holder.endpoint(), R"({"args":[],"cwd":")" + std::string(InstanceGuard::max_message, 'a') + "\"}\n"), "");
    EXPECT_EQ(send_raw(holder.endpoint(), R"({"args":[1],"cwd":"/"})" "\n"), "");
    // A well-formed one still gets through afterwards.
    EXPECT_EQ(send_raw(holder.endpoint(), R"({"args":["a"],"cwd":"/"})" "\n"), "ok\n");
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"a"});
}

TEST(SingleInstance, APeerThatLeftBeforeTheHolderServedDoesNotStopLaterStarts) {
    test::TempDir dir;
    Holder holder(dir.path(), false);
    {
        // This peer connects before serve() starts and leaves after half a message with no line
        // feed; the later start must still be heard.
        Peer gone(holder.endpoint());
        ASSERT_TRUE(gone.connected());
        gone.send(R"({"args":["gone"])");
    }
    holder.serve();
    auto second = InstanceGuard::acquire(dir.path(), kId, {{"second"}, "/"});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->handed_over);
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"second"});
}

TEST(SingleInstance, APeerThatNeverReadsTheAnswerNeitherHoldsTheHandOverNorTheRelease) {
    test::TempDir dir;
    Holder holder(dir.path());
    Peer stuck(holder.endpoint());
    ASSERT_TRUE(stuck.connected());
    // A complete message whose "ok\n" answer this peer never reads, while it keeps the connection
    // open.
    stuck.send(R"({"args":["stuck"],"cwd":"/"})" "\n");
    auto received = holder.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, std::vector<std::string>{"stuck"});

    // Ending the holder while that peer still sits on its connection must not wait for it.
    auto released = std::async(std::launch::async, [&] { holder.guard().release(); });
    // Bounded at 5 seconds: if release blocked on the open connection, the future would still be
    // pending here.
    EXPECT_EQ(released.wait_for(5s), std::future_status::ready) << "release waited for the peer";
    // Closing the peer before get() lets a blocked release finish, so a failing run ends instead
    // of hanging.
    stuck.close();
    released.get();
}

#ifdef _WIN32
// The token's user, to compare with the pipe's access list.
std::vector<BYTE> own_sid() {
    // Asks for the size with a null buffer first, then fills a buffer of that size; any failure
    // returns an empty vector, which the test asserts against.
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool got = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!got) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    // The SID points into the local buffer, so its bytes are copied out to outlive it.
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

// Under Wine every process runs as the one user, so no stranger can be shown knocking; what
// keeps other users out is the pipe's access list, which admits no one but its owner.
TEST(SingleInstance, OnlyTheHoldersOwnUserMayOpenItsPipe) {
    test::TempDir dir;
    Holder holder(dir.path());
    // READ_CONTROL is enough to read the pipe's security descriptor.
    HANDLE pipe = ::CreateFileW(holder.endpoint().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                        nullptr, &descriptor);
    ::CloseHandle(pipe);
    ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr) << "a pipe without an access list is open to everyone";
    const std::vector<BYTE> self = own_sid();
    ASSERT_FALSE(self.empty());
    int allowed = 0;
    // Every allow entry must name this process's user, and there must be exactly one of them;
    // other entry types are skipped.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_TRUE(::EqualSid(&allow->SidStart, const_cast<BYTE*>(self.data()))) << "entry " << i << " admits another account";
        ++allowed;
    }
    EXPECT_EQ(allowed, 1);
    ::LocalFree(descriptor);
}
#else
// Linux only: switching to another user needs root, and Windows has no second user to become
// under Wine (its pipe's access list is checked instead, above).
TEST(SingleInstance, APeerOfAnotherUserIsNotHeard) {
    // Switching to uid and gid 65534 below needs an effective uid of 0.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch users (runs as root in CI)";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // The folder is made traversable and the socket world-writable, so only the holder's user
    // check can turn the child away.
    Holder holder(dir.path());
    ::chmod(holder.endpoint().c_str(), 0777);  // reachable, so the uid check decides

    // The child exits 2 if it cannot drop to the other user, 0 only when the holder gave no
    // answer, and 1 when it answered.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string answer = send_raw(holder.endpoint(), R"({"args":["x"],"cwd":"/"})" "\n");
        ::_exit(answer.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the holder answered another user";
    EXPECT_TRUE(holder.received().empty());
}

// Linux only: the folder there is $XDG_RUNTIME_DIR or one made under the shared temporary
// folder, whose mode and owner must be checked; the Windows one is in the user's local
// application data, which the system keeps private.
TEST(SingleInstance, TheRuntimeFolderIsTheUsersOwn) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    // With XDG_RUNTIME_DIR set, that folder is used as is.
    EXPECT_EQ(runtime_dir(kId).value(), dir.path());

    env.unset("XDG_RUNTIME_DIR").set("TMPDIR", dir.path().string());
    // Without it, the folder is the id plus "-" plus the effective uid under TMPDIR, and it must
    // be created with mode 0700.
    const fs::path own = dir / (std::string(kId) + "-" + std::to_string(::geteuid()));
    ASSERT_EQ(runtime_dir(kId).value(), own);
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that others can enter, or a link planted there, is refused.
    ::chmod(own.c_str(), 0755);
    // The same folder with mode 0755 is refused rather than repaired.
    EXPECT_FALSE(runtime_dir(kId).ok());
    fs::remove(own);
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), own);
    EXPECT_FALSE(runtime_dir(kId).ok());
}
#endif

}  // namespace
}  // namespace tavrel::shell
