/*
 * Runs open_local_pipe against a named pipe this test creates and serves. It checks writes and
 * reads in both directions, the bytes_available count, how a server disconnect shows up, and which
 * names are refused.
 */
#include "platform/local_pipe.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <thread>

namespace tavrel::platform {
namespace {

// The server end of a fresh pipe, as a Discord client would offer it.
struct PipeServer {
    PipeServer() {
        // A random suffix keeps concurrent runs from colliding on one pipe name.
        name = "\\\\.\\pipe\\tavrel-test-" + std::to_string(std::random_device{}());
        // The name is all ASCII, so widening it char by char keeps it intact.
        handle = ::CreateNamedPipeW(std::wstring(name.begin(), name.end()).c_str(), PIPE_ACCESS_DUPLEX,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    }
    ~PipeServer() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    std::string name;
    HANDLE handle;
};

TEST(WinLocalPipe, TalksBothWaysAndSeesTheServerGo) {
    PipeServer server;
    ASSERT_NE(server.handle, INVALID_HANDLE_VALUE);
    // ConnectNamedPipe blocks until a client opens the pipe, so it runs on its own thread while
    // the client connects.
    std::thread accept([&] { ::ConnectNamedPipe(server.handle, nullptr); });
    auto pipe = open_local_pipe(server.name);
    accept.join();
    ASSERT_TRUE(pipe);

    ASSERT_EQ(pipe->write_some("hello", 5).count, 5u);
    char got[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(server.handle, got, sizeof got, &n, nullptr));
    EXPECT_EQ(std::string(got, n), "hello");

    auto idle = pipe->bytes_available();
    ASSERT_TRUE(idle.ok());
    EXPECT_EQ(*idle, 0u);
    ASSERT_TRUE(::WriteFile(server.handle, "reply", 5, &n, nullptr));
    auto waiting = pipe->bytes_available();
    ASSERT_TRUE(waiting.ok());
    EXPECT_EQ(*waiting, 5u);
    char buffer[16];
    auto read = pipe->read_some(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, read.count), "reply");

    ::DisconnectNamedPipe(server.handle);
    // After the disconnect, bytes_available fails, while read_some reports the end as zero bytes
    // with no error.
    EXPECT_FALSE(pipe->bytes_available().ok());
    auto end = pipe->read_some(buffer, sizeof buffer);
    EXPECT_EQ(end.count, 0u);
    EXPECT_EQ(end.error, 0);
}

TEST(WinLocalPipe, OpensOnlyPipeNamesThatExist) {
    // None of these opens: a pipe nobody serves, a bare name, a path with a .. segment, and the
    // empty pipe name.
    for (const char* name : {"\\\\.\\pipe\\tavrel-test-none", "discord-ipc-0", "\\\\.\\pipe\\..\\x", "\\\\.\\pipe\\"})
        EXPECT_FALSE(open_local_pipe(name)) << name;
}

}  // namespace
}  // namespace tavrel::platform
