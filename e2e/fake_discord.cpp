// tavrel-fake-discord SOCKET: the tests' stand-in for the Discord client (see
// tests/support/fake_discord_server.hpp) as a process, for the browser tests and the checks
// against other RPC clients. SOCKET is a Unix socket's path, or for the Windows build
// (tavrel-fake-discord.exe, run under Wine) a pipe name such as \\.\pipe\discord-ipc-0.
// Control lines on standard input, one JSON object each:
//
//   {"op":"channel","data":CHANNEL|null}        GET_SELECTED_VOICE_CHANNEL's data
//   {"op":"user","id":TEXT|null}                READY's user id
//   {"op":"refuse","cmd":CMD,"message":TEXT}    answer CMD with an error
//   {"op":"reset","cmd":CMD}                    answer CMD as by default again
//   {"op":"hold","cmd":CMD}                     keep CMD's answer until "release"
//   {"op":"release","cmd":CMD}                  answer the held CMD
//   {"op":"refuse_handshake","body":JSON}       answer the handshake with a close frame
//   {"op":"push","evt":EVT,"data":JSON}         a DISPATCH event
//   {"op":"flood","count":N}                    N VOICE_STATE_CREATE events, each for a new member
//                                               (ids "flood-1" ... "flood-N"), as fast as they go
//   {"op":"raw","opcode":N,"body":TEXT}         any frame
//   {"op":"close","body":JSON}                  a close frame
//   {"op":"drop"}                               end the connection
//
// Each line is answered {"kind":"ok","seq":N} (N counts lines from 1) or {"kind":"error",...}.
// Standard output also carries {"kind":"ready"} once listening, and every frame received as
// {"kind":"frame","opcode":N,"body":TEXT}, in order. End of input ends the program.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_discord_server.hpp"

namespace {

std::mutex out_mutex;

void say(const tavrel::SortedJson& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line.dump(-1, ' ', false, tavrel::SortedJson::error_handler_t::replace) << "\n" << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    using tavrel::SortedJson;
    if (argc != 2) {
        std::cerr << "usage: tavrel-fake-discord SOCKET\n";
        return 2;
    }
    tavrel::test::FakeDiscordServer server{std::filesystem::path(argv[1])};
    std::atomic<bool> done{false};
    std::thread frames([&] {
        size_t shown = 0;
        while (!done) {
            server.wait_until([&](const auto& all) { return all.size() > shown || done; });
            auto all = server.received();
            for (; shown < all.size(); ++shown)
                say({{"kind", "frame"}, {"opcode", all[shown].opcode}, {"body", all[shown].body}});
        }
    });
    say({{"kind", "ready"}});

    std::string text;
    int seq = 0;
    while (std::getline(std::cin, text)) {
        ++seq;
        SortedJson line = SortedJson::parse(text, nullptr, false);
        const std::string op = line.is_object() ? line.value("op", "") : "";
        auto str = [&](const char* key) {
            return line.contains(key) && line[key].is_string() ? line[key].get<std::string>() : std::string();
        };
        bool ok = true;
        if (op == "channel") {
            server.set_channel(line.value("data", SortedJson()));
        } else if (op == "user") {
            server.set_user_id(line.contains("id") && line["id"].is_string() ? std::optional(str("id")) : std::nullopt);
        } else if (op == "refuse") {
            server.refuse(str("cmd"), str("message"));
        } else if (op == "reset") {
            server.reset(str("cmd"));
        } else if (op == "hold") {
            server.hold(str("cmd"));
        } else if (op == "release") {
            ok = server.release(str("cmd"));
        } else if (op == "refuse_handshake") {
            server.refuse_handshake(line.value("body", SortedJson()));
        } else if (op == "push") {
            server.push_event(str("evt"), line.value("data", SortedJson()));
        } else if (op == "flood") {
            const unsigned count = line.value("count", 0u);
            for (unsigned i = 1; i <= count; ++i) {
                const std::string id = "flood-" + std::to_string(i);
                server.push_event("VOICE_STATE_CREATE",
                                  {{"nick", ""}, {"user", {{"id", id}, {"username", id}}}, {"voice_state", SortedJson::object()}});
            }
        } else if (op == "raw") {
            server.push_raw(line.value("opcode", 1u), str("body"));
        } else if (op == "close") {
            server.send_close(line.value("body", SortedJson()));
        } else if (op == "drop") {
            server.drop_connection();
        } else {
            ok = false;
        }
        say(ok ? SortedJson{{"kind", "ok"}, {"seq", seq}} : SortedJson{{"kind", "error"}, {"seq", seq}, {"op", op}});
    }
    done = true;
    frames.detach();  // it may be waiting for a frame that never comes
    server.remove_endpoint();
    std::cout.flush();
    std::_Exit(0);
}
