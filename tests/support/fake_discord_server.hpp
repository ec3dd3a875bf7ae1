#pragma once
// A stand-in for the Discord client's local RPC server on a Unix socket or, on Windows, a
// named pipe (fake_discord_transport.hpp), for tests and the
// browser tests' tool: speaks the framing (op code and length, little-endian, JSON body),
// answers the handshake with READY, each command by a script with happy-path defaults, can
// hold a command's answer until the test releases it, pushes events and raw frames, and
// records every frame it receives byte for byte. One connection at a time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/fake_discord_transport.hpp"

namespace tavrel::test {

struct RawFrame {
    uint32_t opcode = 0;
    std::string body;
    SortedJson json() const { return SortedJson::parse(body, nullptr, false); }
};

// What the server does with one command.
struct FakeReply {
    SortedJson data = nullptr;
    std::optional<std::string> error;  // answer with evt ERROR and this message
    bool hold = false;                 // keep the answer until release()
    // Pushed with the answer: right after it, or before it when `events_first`.
    std::vector<std::pair<std::string, SortedJson>> then_events;
    bool events_first = false;
};

class FakeDiscordServer {
public:
    using Script = std::function<FakeReply(const SortedJson& request)>;

    // `socket_path`: the socket's path, or on Windows the pipe's name.
    explicit FakeDiscordServer(std::filesystem::path socket_path) : path_(std::move(socket_path)), listener_(path_) {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscordServer() {
        stop_ = true;
        drop_connection();
        thread_.join();
    }
    FakeDiscordServer(const FakeDiscordServer&) = delete;
    FakeDiscordServer& operator=(const FakeDiscordServer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the socket file now (for a process that ends without running destructors).
    void remove_endpoint() { listener_.remove(); }

    // --- script
    void on(const std::string& cmd, Script script) {
        std::lock_guard lock(mutex_);
        scripts_[cmd] = std::move(script);
    }
    // Answers `cmd` with an error reply carrying `message`.
    void refuse(const std::string& cmd, std::string message) {
        on(cmd, [message](const SortedJson&) { return FakeReply{{{"code", 4000}, {"message", message}}, message}; });
    }
    // Back to the default answer for `cmd`.
    void reset(const std::string& cmd) {
        std::lock_guard lock(mutex_);
        scripts_.erase(cmd);
    }
    void hold(const std::string& cmd) {
        std::lock_guard lock(mutex_);
        held_cmds_[cmd] = true;
    }
    // The user id READY carries; nothing leaves "user" out.
    void set_user_id(std::optional<std::string> id) {
        std::lock_guard lock(mutex_);
        user_id_ = std::move(id);
    }
    // Answer the handshake with a close frame of this body.
    void refuse_handshake(SortedJson close_body) {
        std::lock_guard lock(mutex_);
        refuse_body_ = std::move(close_body);
    }
    // GET_SELECTED_VOICE_CHANNEL's data (null: in no channel).
    void set_channel(SortedJson channel) {
        std::lock_guard lock(mutex_);
        channel_ = std::move(channel);
    }
    void set_voice_settings(SortedJson settings) {
        std::lock_guard lock(mutex_);
        voice_settings_ = std::move(settings);
    }

    // Answers the held command `cmd` (the oldest) with its script's answer, or `reply`; waits
    // (at most 10 s) for it to arrive.
    bool release(const std::string& cmd, std::optional<FakeReply> reply = std::nullopt) {
        std::unique_lock lock(mutex_);
        auto held = [&] { return std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == cmd; }); };
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held() != pending_.end(); })) return false;
        auto it = held();
        SortedJson request = it->second;
        pending_.erase(it);
        held_cmds_.erase(cmd);
        FakeReply r = reply ? std::move(*reply) : answer_locked(request);
        lock.unlock();
        send_reply(request, r);
        return true;
    }

    // --- pushing
    void push_event(const std::string& evt, SortedJson data) {
        SortedJson body = {{"cmd", "DISPATCH"}, {"data", std::move(data)}, {"evt", evt}, {"nonce", nullptr}};
        push_raw(1, body.dump());
    }
    void push_raw(uint32_t opcode, const std::string& body) {
        std::string frame;
        for (uint32_t v : {opcode, static_cast<uint32_t>(body.size())})
            for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        frame += body;
        write_bytes(frame);
    }
    // A header that announces `length` bytes, and no body.
    void push_header(uint32_t opcode, uint32_t length) {
        std::string frame;
        for (uint32_t v : {opcode, length})
            for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        write_bytes(frame);
    }
    void send_close(const SortedJson& body) { push_raw(2, body.dump()); }
    void drop_connection() {
        std::lock_guard lock(write_mutex_);
        if (connected_) listener_.shutdown();
    }

    // --- observation
    std::vector<RawFrame> received() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // The commands received after the handshake, as "CMD" or "CMD EVT", each with its nonce.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& f : received()) {
            if (f.opcode != 1) continue;
            SortedJson j = f.json();
            if (!j.is_object()) continue;
            std::string line = j.value("cmd", "?");
            if (j.contains("evt") && j["evt"].is_string()) line += " " + j["evt"].get<std::string>();
            line += " #" + (j.contains("nonce") && j["nonce"].is_string() ? j["nonce"].get<std::string>() : "?");
            out.push_back(line);
        }
        return out;
    }
    int connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // Waits (at most 10 s) until `ready` holds for the frames received so far.
    bool wait_until(const std::function<bool(const std::vector<RawFrame>&)>& ready) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ready(frames_); });
    }
    bool wait_for_command(const std::string& cmd) const {
        return wait_until([&](const std::vector<RawFrame>& frames) {
            for (const auto& f : frames) {
                SortedJson j = f.json();
                if (j.is_object() && j.value("cmd", "") == cmd) return true;
            }
            return false;
        });
    }
    bool wait_for_connections(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return connections_ >= count; });
    }
    bool wait_for_disconnect(int count = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return disconnects_ >= count; });
    }

private:
    FakeReply answer_locked(const SortedJson& request) {
        const std::string cmd = request.value("cmd", "");
        const SortedJson args =
            request.contains("args") && request["args"].is_object() ? request["args"] : SortedJson::object();
        if (auto it = scripts_.find(cmd); it != scripts_.end()) return it->second(request);
        if (cmd == "AUTHENTICATE") {
            SortedJson user = user_json_locked();
            return {{{"access_token", args.value("access_token", "")},
                     {"application", {{"id", "1"}, {"name", "Test"}}},
                     {"expires", "2099-01-01T00:00:00.000Z"},
                     {"scopes", {"rpc"}},
                     {"user", user}}};
        }
        if (cmd == "AUTHORIZE") return {{{"code", "code-1"}}};
        if (cmd == "SUBSCRIBE" || cmd == "UNSUBSCRIBE") return {{{"evt", request.value("evt", "")}}};
        if (cmd == "GET_VOICE_SETTINGS") return {voice_settings_};
        if (cmd == "GET_SELECTED_VOICE_CHANNEL") return {channel_};
        if (cmd == "GET_GUILD") return {{{"id", args.value("guild_id", "")}, {"name", "Test Guild"}}};
        if (cmd == "SET_VOICE_SETTINGS") {
            if (args.is_object())
                for (auto it = args.begin(); it != args.end(); ++it) voice_settings_[it.key()] = it.value();
            // Discord dispatches the change before it answers.
            return {voice_settings_, std::nullopt, false, {{"VOICE_SETTINGS_UPDATE", voice_settings_}}, true};
        }
        if (cmd == "SELECT_VOICE_CHANNEL") {
            // The channel change goes out before the answer too, so the session has read it by
            // the time the command returns and a test need not wait for a later frame.
            channel_ = nullptr;
            return {nullptr, std::nullopt, false, {{"VOICE_CHANNEL_SELECT", {{"channel_id", nullptr}, {"guild_id", nullptr}}}},
                    true};
        }
        return {{{"code", 4000}, {"message", "Unknown command"}}, "Unknown command"};
    }

    SortedJson user_json_locked() const {
        if (!user_id_) return nullptr;
        return {{"id", *user_id_}, {"username", "tester"}, {"global_name", "Tester"}, {"avatar", nullptr}};
    }

    void send_reply(const SortedJson& request, const FakeReply& r) {
        SortedJson body = {{"cmd", request.value("cmd", "")}, {"nonce", request.contains("nonce") ? request["nonce"] : SortedJson()}};
        if (r.error) {
            body["evt"] = "ERROR";
            body["data"] = r.data.is_null() ? SortedJson{{"code", 4000}, {"message", *r.error}} : r.data;
        } else {
            body["evt"] = nullptr;
            body["data"] = r.data;
        }
        if (r.events_first)
            for (const auto& [evt, data] : r.then_events) push_event(evt, data);
        push_raw(1, body.dump());
        if (!r.events_first)
            for (const auto& [evt, data] : r.then_events) push_event(evt, data);
    }

    void write_bytes(const std::string& bytes) {
        std::lock_guard lock(write_mutex_);
        if (connected_) (void)listener_.write_all(bytes.data(), bytes.size());
    }

    std::optional<RawFrame> read_frame() {
        char header[8];
        if (!listener_.read_exact(header, 8, stop_)) return std::nullopt;
        auto u32 = [](const char* p) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
            return v;
        };
        RawFrame f{u32(header), std::string(u32(header + 4), '\0')};
        if (f.body.size() > (1u << 24) || !listener_.read_exact(f.body.data(), f.body.size(), stop_)) return std::nullopt;
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(f);
        }
        changed_.notify_all();
        return f;
    }

    void serve() {
        while (listener_.accept(stop_)) {
            {
                std::lock_guard lock(write_mutex_);
                connected_ = true;
            }
            {
                std::lock_guard lock(mutex_);
                ++connections_;
            }
            changed_.notify_all();
            converse();
            {
                std::lock_guard lock(write_mutex_);
                connected_ = false;
                listener_.close_connection();
            }
            {
                std::lock_guard lock(mutex_);
                ++disconnects_;
                pending_.clear();
            }
            changed_.notify_all();
        }
    }

    void converse() {
        auto hello = read_frame();
        if (!hello) return;
        std::optional<SortedJson> refuse;
        SortedJson ready;
        {
            std::lock_guard lock(mutex_);
            refuse = refuse_body_;
            ready = {{"cmd", "DISPATCH"},
                     {"data", {{"v", 1}, {"config", {{"cdn_host", "cdn.discordapp.com"}, {"api_endpoint", "//discord.com/api"}, {"environment", "production"}}}}},
                     {"evt", "READY"},
                     {"nonce", nullptr}};
            if (user_id_) ready["data"]["user"] = user_json_locked();
        }
        if (refuse) {
            send_close(*refuse);
            return;
        }
        push_raw(1, ready.dump());
        while (auto frame = read_frame()) {
            SortedJson request = frame->json();
            if (frame->opcode == 3) {  // ping: answered as the client does
                push_raw(4, frame->body);
                continue;
            }
            if (!request.is_object() || !request.contains("cmd")) continue;
            const std::string cmd = request.value("cmd", "");
            FakeReply reply;
            {
                std::lock_guard lock(mutex_);
                if (held_cmds_.contains(cmd)) {
                    pending_.emplace_back(cmd, request);
                    changed_.notify_all();
                    continue;
                }
                reply = answer_locked(request);
            }
            if (reply.hold) {
                std::lock_guard lock(mutex_);
                pending_.emplace_back(cmd, request);
                changed_.notify_all();
                continue;
            }
            send_reply(request, reply);
        }
    }

    std::filesystem::path path_;
    FakeDiscordListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex write_mutex_;
    bool connected_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RawFrame> frames_;
    int connections_ = 0, disconnects_ = 0;
    std::map<std::string, Script> scripts_;
    std::map<std::string, bool> held_cmds_;
    std::vector<std::pair<std::string, SortedJson>> pending_;
    std::optional<std::string> user_id_ = "100";
    std::optional<SortedJson> refuse_body_;
    SortedJson channel_ = {
        {"id", "555"},
        {"name", "General"},
        {"guild_id", "777"},
        {"voice_states",
         {{{"nick", ""},
           {"mute", false},
           {"user", {{"id", "100"}, {"username", "tester"}, {"global_name", "Tester"}, {"avatar", "a_1b2c"}}},
           {"voice_state", {{"self_mute", false}, {"self_deaf", false}, {"mute", false}, {"deaf", false}}}},
          {{"nick", "Friend"},
           {"mute", false},
           {"user", {{"id", "46137344"}, {"username", "friend"}, {"avatar", nullptr}}},
           {"voice_state", {{"self_mute", true}, {"self_deaf", false}, {"mute", false}, {"deaf", false}}}}}}};
    SortedJson voice_settings_ = {{"mute", false}, {"deaf", false}};
};

}  // namespace tavrel::test
