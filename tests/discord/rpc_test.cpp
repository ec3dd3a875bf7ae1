// The wire layer: frames byte for byte over a pipe that moves one byte at a time, the reply
// matching of rpc_request, and the pipes themselves: on Linux the Unix sockets that stand for
// Discord's pipes, on Windows the named pipes.

#include "discord/rpc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <deque>

#include "platform/os_error.hpp"
#include "support/fake_discord_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::discord {
namespace {

// Builds a frame as it should appear on the wire: the opcode, then the body length, each as four
// little-endian bytes, then the body. For opcode 1 and a two-byte body the header is 01 00 00 00
// 02 00 00 00.
std::string frame_bytes(uint32_t opcode, const std::string& body) {
    std::string out;
    for (uint32_t v : {opcode, static_cast<uint32_t>(body.size())})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out + body;
}

// A pipe that hands out its input one byte per read and takes one byte per write.
class TricklePipe final : public platform::LocalPipe {
public:
    // Bytes still to be read; each read removes the first one.
    std::string input;
    // Everything the writes accepted, in order, so it can be compared byte for byte with
    // frame_bytes.
    std::string written;
    int write_error = 0;      // fail every write with this errno
    bool write_zero = false;  // every write accepts nothing
    // Counts every call to read_some, including calls that return nothing.
    size_t reads = 0;

    // Taking one byte per call forces the frame writer to loop until the whole frame is out. A
    // zero count with no error is what the write_zero case uses to make that loop give up.
    platform::PipeIo write_some(const char* data, size_t size) override {
        if (write_error) return {0, write_error};
        if (write_zero || size == 0) return {0, 0};
        written.push_back(data[0]);
        return {1, 0};
    }
    platform::PipeIo read_some(char* data, size_t size) override {
        ++reads;
        // With the input used up, a read returns zero bytes and no error, which is how the end of
        // the stream looks to the frame reader.
        if (input.empty() || size == 0) return {0, 0};
        data[0] = input.front();
        input.erase(0, 1);
        return {1, 0};
    }
    // Reports exactly the unread input, so a waiting check sees what the test has queued.
    Result<uint32_t> bytes_available() override { return static_cast<uint32_t>(input.size()); }
};

// Owns an RpcPipe whose handle is a TricklePipe. It keeps a raw pointer so tests can feed input
// and inspect output after ownership has moved into the pipe.
struct Rig {
    RpcPipe pipe;
    TricklePipe* raw;
    std::vector<std::string> events;  // compact bodies handed to the handler
    Rig() {
        auto p = std::make_unique<TricklePipe>();
        raw = p.get();
        pipe.handle = std::move(p);
    }
    // The handler records each frame as its opcode and compact body and always succeeds, so a
    // request keeps reading past events.
    RpcEventHandler handler() {
        return [this](uint32_t opcode, const SortedJson& body) -> Status {
            events.push_back(std::to_string(opcode) + " " + compact(body));
            return {};
        };
    }
};

TEST(RpcFrames, AreWrittenAsOneHeaderAndCompactBodyAndReadBackByteByByte) {
    Rig rig;
    // The body is written compact with its keys sorted, which is why client_id comes before v
    // although it was given second.
    ASSERT_TRUE(write_rpc_frame(rig.pipe, 0, SortedJson{{"v", 1}, {"client_id", "42"}}));
    EXPECT_EQ(rig.raw->written, frame_bytes(0, R"({"client_id":"42","v":1})"));

    // Four frames back to back: a body with spaces, an empty body, a body that is not JSON and a
    // bare JSON string. The trickle pipe makes every frame be put together one byte at a time.
    rig.raw->input = frame_bytes(1, R"({"a": [1, 2]})") + frame_bytes(3, "") + frame_bytes(1, "{not json") +
                     frame_bytes(7, "\"x\"");
    auto a = read_rpc_frame(rig.pipe);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->opcode, 1u);
    // The spacing from the wire is not kept, because compact writes the parsed body out again.
    EXPECT_EQ(compact(a->body), R"({"a":[1,2]})");
    for (uint32_t op : {3u, 1u}) {  // empty and invalid bodies read as null, without an error
        auto f = read_rpc_frame(rig.pipe);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->opcode, op);
        EXPECT_TRUE(f->body.is_null());
    }
    // A body does not have to be an object; a JSON string comes back as it was parsed.
    auto odd = read_rpc_frame(rig.pipe);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->opcode, 7u);
    EXPECT_EQ(odd->body, "x");
}

TEST(RpcFrames, FailuresHaveTheirTexts) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Nesting this deep is used below to show that too much depth reads as a null body and not as
    // a failure.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // An empty stream, a header cut after five bytes and a body cut short all fail with the same
    // short-read text.
    for (const auto& c : {Case{"", "failed to fill whole buffer"},
                          Case{frame_bytes(1, "{}").substr(0, 5), "failed to fill whole buffer"},
                          Case{frame_bytes(1, "{\"a\":1}").substr(0, 11), "failed to fill whole buffer"}}) {
        Rig rig;
        rig.raw->input = c.input;
        auto f = read_rpc_frame(rig.pipe);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error(), c.expected);
    }
    {
        // 4 GiB announced: refused from the header alone, nothing more is read.
        Rig rig;
        // The header announces opcode 1 and a length of 0xFFFFFFFF. The reader has to refuse it
        // after the eight header bytes, so the four bytes after it are never touched.
        rig.raw->input = std::string("\x01\0\0\0\xff\xff\xff\xff", 8) + "more";
        auto f = read_rpc_frame(rig.pipe);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error(), "Discord sent a frame of 4294967295 bytes, more than the 4194304 we read");
        // Shows that nothing past the header was consumed.
        EXPECT_EQ(rig.raw->input, "more");
    }
    {
        // Nested 100,000 deep: read as null, like any body that is not JSON to us.
        Rig rig;
        rig.raw->input = frame_bytes(1, deep);
        auto f = read_rpc_frame(rig.pipe);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->body.is_null());
    }
    Rig zero;
    zero.raw->write_zero = true;
    // A write that accepts zero bytes without an error stops the write with this text.
    EXPECT_EQ(write_rpc_frame(zero.pipe, 1, SortedJson::object()).error(), "failed to write whole buffer");
    Rig broken;
#ifdef _WIN32
    broken.raw->write_error = 109;  // ERROR_BROKEN_PIPE; the system's words for it are not ours to check
    // On Windows only the ending of the text is checked, because the words come from the system.
    EXPECT_EQ(write_rpc_frame(broken.pipe, 1, SortedJson::object()).error(), platform::os_error_text(109));
    EXPECT_THAT(platform::os_error_text(109), testing::EndsWith(" (os error 109)"));
#else
    broken.raw->write_error = EPIPE;
    // Elsewhere the errno text is fixed, with the number added in parentheses.
    EXPECT_EQ(write_rpc_frame(broken.pipe, 1, SortedJson::object()).error(), "Broken pipe (os error 32)");
#endif
}

TEST(RpcRequest, MatchesItsReplyByTheStringNonceAmongOtherFrames) {
    struct Case {
        const char* name;
        std::vector<std::string> frames;  // what Discord sends after the command
        bool tr;
        std::string outcome;              // "= data" or "! error"
        std::vector<std::string> events;  // frames handed to the handler
    };
    // Wraps a body as an opcode 1 frame, the opcode most of these replies and events use.
    auto reply = [](const std::string& rest) { return frame_bytes(1, rest); };
    // Only a frame whose nonce is the string 1 answers the request, and opcodes 0, 1 and 3 all
    // count. Numeric or null nonces and empty frames go to the handler as events. Opcode 2 means
    // the peer closed, and it fails the request even when it carries the matching nonce; the
    // failure shows the message string if there is one, otherwise the whole body.
    const std::vector<Case> cases = {
        {"plain reply", {reply(R"({"cmd":"GET_GUILD","data":{"name":"G"},"evt":null,"nonce":"1"})")}, false,
         R"(= {"name":"G"})", {}},
        {"no data", {reply(R"({"cmd":"GET_GUILD","nonce":"1"})")}, false, "= null", {}},
        {"numeric nonce is an event",
         {reply(R"({"data":1,"nonce":1})"), reply(R"({"evt":"SPEAKING_START","nonce":null})"),
          reply(R"({"data":2,"nonce":"1"})")},
         false, "= 2", {R"(1 {"data":1,"nonce":1})", R"(1 {"evt":"SPEAKING_START","nonce":null})"}},
        {"opcode 0 reply", {frame_bytes(0, R"({"data":"zero","nonce":"1"})")}, false, R"(= "zero")", {}},
        {"opcode 3 reply", {frame_bytes(3, R"({"data":"three","nonce":"1"})")}, false, R"(= "three")", {}},
        {"empty frame is an event", {frame_bytes(1, ""), reply(R"({"nonce":"1"})")}, false, "= null", {"1 null"}},
        {"error with message", {reply(R"({"data":{"code":4000,"message":"Gone"},"evt":"ERROR","nonce":"1"})")}, false,
         "! GET_GUILD: Gone", {}},
        {"error without data", {reply(R"({"evt":"ERROR","nonce":"1"})")}, false, "! GET_GUILD: bilinmeyen hata", {}},
        {"error, message not a string", {reply(R"({"data":{"message":5},"evt":"ERROR","nonce":"1"})")}, true,
         "! GET_GUILD: bilinmeyen hata", {}},
        {"close with message", {frame_bytes(2, R"({"code":4000,"message":"Bye"})")}, false,
         R"(! Discord closed the connection: "Bye")", {}},
        {"close with message, Turkish", {frame_bytes(2, R"({"message":"Bye"})")}, true,
         R"(! Discord bağlantıyı kapattı: "Bye")", {}},
        {"close without message", {frame_bytes(2, R"({"code":1000})")}, false,
         R"(! Discord closed the connection: {"code":1000})", {}},
        {"close, empty body", {frame_bytes(2, "")}, false, "! Discord closed the connection: null", {}},
        {"close carrying our nonce", {frame_bytes(2, R"({"nonce":"1"})")}, false,
         R"(! Discord closed the connection: {"nonce":"1"})", {}},
        {"stream ends", {}, false, "! failed to fill whole buffer", {}},
    };
    // Each case builds a fresh Rig and so a fresh pipe, which is why the single request is always
    // sent with nonce 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const auto& f : c.frames) rig.raw->input += f;
        // tr selects Turkish texts, as the close message case shows. The last argument becomes the
        // command's args.
        auto got = rpc_request(rig.pipe, rig.handler(), c.tr, "GET_GUILD", SortedJson{{"timeout", 5}, {"guild_id", "9"}});
        // A success is shown as = and the compact data, a failure as ! and the error text.
        EXPECT_EQ(got ? "= " + compact(*got) : "! " + got.error(), c.outcome);
        EXPECT_EQ(rig.events, c.events);
        // Whatever comes back, the request written is the same: args compact with sorted keys,
        // then cmd, then the nonce as a string.
        EXPECT_EQ(rig.raw->written, frame_bytes(1, R"({"args":{"guild_id":"9","timeout":5},"cmd":"GET_GUILD","nonce":"1"})"));
    }
}

TEST(RpcRequest, CountsNoncesFromOneAndStopsAtAHandlerError) {
    Rig rig;
    // Four queued replies with the string nonces 1 to 4, one for each request below.
    for (int n = 1; n <= 4; ++n) rig.raw->input += frame_bytes(1, R"({"nonce":")" + std::to_string(n) + R"("})");
    // Three requests take the first three replies, so the fourth request must go out with nonce 4.
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(rpc_request(rig.pipe, rig.handler(), false, "GET_VOICE_SETTINGS", SortedJson::object()));
    rig.raw->written.clear();
    // The optional last argument adds an evt field to the written command.
    ASSERT_TRUE(rpc_request(rig.pipe, rig.handler(), false, "SUBSCRIBE", SortedJson::object(), "VOICE_CHANNEL_SELECT"));
    EXPECT_EQ(rig.raw->written, frame_bytes(1, R"({"args":{},"cmd":"SUBSCRIBE","evt":"VOICE_CHANNEL_SELECT","nonce":"4"})"));

    // The event frame comes before the reply, so the handler sees it first. Its error ends the
    // request and is returned unchanged.
    rig.raw->input = frame_bytes(1, R"({"evt":"X"})") + frame_bytes(1, R"({"nonce":"5"})");
    auto stopped = rpc_request(rig.pipe, [](uint32_t, const SortedJson&) -> Status { return error("stop"); }, false,
                               "GET_GUILD", SortedJson::object());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "stop");
}

// --- the pipes

class Pipes : public ::testing::Test {
protected:
    // Points the runtime folder at a private temporary directory, so every socket path the code
    // looks at belongs to this test.
    void SetUp() override { env_.set("XDG_RUNTIME_DIR", dir_.path().string()); }
    std::filesystem::path sock(const std::string& rel) const { return dir_ / rel; }
    // The fake's endpoint for a pipe number, in the form used on this platform.
    std::filesystem::path endpoint(int number) const { return test::fake_discord_endpoint(dir_.path(), number); }

    test::TempDir dir_;
    test::ScopedEnv env_;
};

#ifdef _WIN32
// Numbered pipes are tried from the lowest. With servers only at 2 and 3, the pipe connects to 2
// and 3 never sees a connection.
TEST_F(Pipes, TheLowestNumberThatAcceptsWinsAndNamesOutsideThePipeFolderAreRefused) {
    test::FakeDiscordServer second(endpoint(2));
    test::FakeDiscordServer third(endpoint(3));
    auto pipe = open_rpc_pipe(test::fake_discord_opener());
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(second.wait_for_connections(1));
    EXPECT_EQ(third.connections(), 0);
    // Dropping the pipe has to reach the server as a disconnect.
    pipe.reset();
    ASSERT_TRUE(second.wait_for_disconnect());

    // A name of ours that nobody serves, and names that are not one pipe's.
    const std::string listening = endpoint(2).string();
    // Held open until the fake has taken it: a client that comes and goes at once may never be.
    auto again = platform::open_local_pipe(listening);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(second.wait_for_connections(2));
    // Each of these is refused: a number nobody serves, a bare name, the pipe folder with no name,
    // a name that climbs out with .. or adds a subfolder, and a name with a NUL inside.
    for (const std::string& name : {endpoint(7).string(), std::string("discord-ipc-0"), std::string("\\\\.\\pipe\\"),
                                    listening.substr(0, 9) + "..\\" + listening.substr(9),
                                    listening.substr(0, 9) + "x/" + listening.substr(9),
                                    std::string("\\\\.\\pipe\\a\0b", 12)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::open_local_pipe(name), nullptr);
    }
}
#else

TEST_F(Pipes, TheLowestNumberThatAcceptsWinsAndStaleSocketsAreSkipped) {
    // Slot 0 is a socket file with nobody listening and slot 1 is a plain file. The search has to
    // skip both, take slot 2 in a subfolder candidate, and never reach the plain slot 3.
    const std::filesystem::path stale_file = sock("discord-ipc-0");
    {
        // A socket file left behind by a client that crashed: nobody listens.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale_file.c_str(), sizeof addr.sun_path - 1);
        // Binding creates the socket file, and closing without listening leaves a path that
        // refuses connections.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // the file stays, refusing connections
    }
    test::write_text(sock("discord-ipc-1"), "not a socket");
    test::FakeDiscordServer flatpak(sock("app/com.discordapp.Discord/discord-ipc-2"));
    test::FakeDiscordServer plain(sock("discord-ipc-3"));

    // Opens real local pipes instead of using the fake opener, so the search over candidate paths
    // is exercised.
    auto pipe = open_rpc_pipe([](std::string_view name) { return platform::open_local_pipe(name); });
    ASSERT_TRUE(pipe);
    EXPECT_EQ(pipe->counter, 0u);
    ASSERT_TRUE(flatpak.wait_for_connections(1));
    EXPECT_EQ(plain.connections(), 0);

    // A name under the pipe prefix maps to the runtime folder first and then three fixed
    // subfolders, in that order.
    EXPECT_THAT(platform::local_pipe_candidates("\\\\.\\pipe\\discord-ipc-4"),
                testing::ElementsAre(sock("discord-ipc-4"), sock("app/com.discordapp.Discord/discord-ipc-4"),
                                     sock("snap.discord/discord-ipc-4"), sock("snap.discord-canary/discord-ipc-4")));
    // A name that climbs with .. or lacks the pipe prefix gives no candidates at all.
    EXPECT_THAT(platform::local_pipe_candidates("\\\\.\\pipe\\../x"), testing::IsEmpty());
    EXPECT_THAT(platform::local_pipe_candidates("discord-ipc-0"), testing::IsEmpty());
}

TEST_F(Pipes, TheRuntimeFolderFallsBackThroughTheTemporaryFolders) {
    // With no runtime folder and no TMPDIR, TMP is used before TEMP. With none of them set, the
    // fallback is /tmp.
    env_.unset("XDG_RUNTIME_DIR").unset("TMPDIR").set("TMP", "/tmp/a").set("TEMP", "/tmp/b");
    EXPECT_EQ(platform::local_pipe_candidates("\\\\.\\pipe\\p").front(), "/tmp/a/p");
    env_.unset("TMP").unset("TEMP");
    EXPECT_EQ(platform::local_pipe_candidates("\\\\.\\pipe\\p").front(), "/tmp/p");
}

TEST_F(Pipes, ASocketOfAnotherUserIsNotSpokenTo) {
    test::FakeDiscordServer server(sock("discord-ipc-0"));
    testing::internal::CaptureStderr();
    // The listener runs as us; expecting anyone else must refuse it.
    EXPECT_EQ(platform::open_local_pipe(rpc_pipe_name(0), ::geteuid() + 1), nullptr);
    EXPECT_EQ(platform::open_local_pipe(rpc_pipe_name(0), ::geteuid() + 1), nullptr);
    // Both refused attempts are captured here. The notice appears once for the path, not once per
    // attempt.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "[tavrel] not connecting to " + sock("discord-ipc-0").string() + ": it belongs to user " +
                        std::to_string(::geteuid()) + "\n");  // once per path
    // The refusal comes after connecting, so the server sees both connections end, yet it never
    // received a byte.
    ASSERT_TRUE(server.wait_for_disconnect(2));
    EXPECT_TRUE(server.received().empty());  // not even the handshake
    // With no expected owner, the same socket opens.
    EXPECT_NE(platform::open_local_pipe(rpc_pipe_name(0)), nullptr);
}

#endif

TEST_F(Pipes, APeerThatClosesIsSeenByTheWaitingCheckAndWritesDoNotRaiseSignals) {
    test::FakeDiscordServer server(endpoint(0));
    auto pipe = open_rpc_pipe(test::fake_discord_opener());
    ASSERT_TRUE(pipe);
    // The handshake carries a client_id and a version; the fake answers it with a READY event.
    ASSERT_TRUE(write_rpc_frame(*pipe, 0, SortedJson{{"client_id", "1"}, {"v", 1}}));
    auto ready = read_rpc_frame(*pipe);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->body["evt"], "READY");
    // While nothing is pending, the waiting check reports zero bytes instead of blocking.
    auto idle = pipe->handle->bytes_available();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, 0u);

    server.push_event("SPEAKING_START", {{"user_id", "1"}});
    // After a pushed event the count is above zero; its exact size is not checked.
    auto waiting = pipe->handle->bytes_available();
    ASSERT_TRUE(waiting);
    EXPECT_GT(*waiting, 0u);
    ASSERT_TRUE(read_rpc_frame(*pipe));

    server.drop_connection();
    ASSERT_TRUE(server.wait_for_disconnect());
    // Once the peer is gone, the waiting check fails with the broken-pipe text instead of
    // reporting zero.
    auto gone = pipe->handle->bytes_available();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), test::broken_pipe_text());
    // A read on the closed connection gets the short-read text.
    EXPECT_EQ(read_rpc_frame(*pipe).error(), "failed to fill whole buffer");
    // Without MSG_NOSIGNAL this would end the test process with SIGPIPE.
    Status sent = write_rpc_frame(*pipe, 1, SortedJson::object());
    // The first writes after the peer closes can still succeed, so up to four writes are tried
    // before a failure is expected.
    for (int i = 0; i < 3 && sent; ++i) sent = write_rpc_frame(*pipe, 1, SortedJson::object());
    ASSERT_FALSE(sent);
#ifndef _WIN32
    EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");
#endif
}

}  // namespace
}  // namespace tavrel::discord
