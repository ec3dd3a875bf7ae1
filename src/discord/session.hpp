#pragma once
// One RPC session with the Discord client, from the handshake through authentication and the
// subscriptions to the 40 ms poll loop, and what the worker needs around it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"
#include "base/result.hpp"
#include "discord/discord_state.hpp"
#include "discord/rpc.hpp"
#include "discord/tokens.hpp"
#include "platform/data_protection.hpp"
#include "platform/local_pipe.hpp"

namespace tavrel::discord {

// The public id of Discord's StreamKit overlay application.
inline constexpr std::string_view STREAMKIT_CLIENT_ID = "207646673902501888";
inline constexpr std::string_view REDIRECT_URI = "http://127.0.0.1";
inline constexpr uint64_t REFRESH_MARGIN_S = 60;
inline constexpr std::chrono::milliseconds POLL_PERIOD{40};
inline constexpr std::chrono::seconds PASS_PAUSE{4};

inline constexpr std::string_view NOTIFICATION_EVENT = "discord-notification";

// Everything the worker and its sessions reach; tests fill it with fakes.
struct DiscordEnv {
    SettingFn setting;
    EmitFn emit;
    std::shared_ptr<DiscordControl> control;
    Clock* clock = nullptr;
    platform::LocalPipeOpener open_pipe;
    platform::DataProtection protection{std::filesystem::path()};
    std::filesystem::path token_path;
    DiscordEndpoints endpoints;
    const std::atomic<bool>* language_tr = nullptr;

    bool tr() const { return language_tr && language_tr->load(); }
    uint64_t now_unix_s() const;
    void publish(const DiscordState& state) const { set_discord_state(*control, emit, state); }
};

// The voice states of the channel by user id, in the order the members came. A voice channel
// holds at most 99 members; past the cap, states of further users are dropped, so a peer that
// invents members cannot grow memory or the time each event takes.
class VoiceStates {
public:
    static constexpr size_t max_members = 500;

    // Stores the state under its user id, replacing that user's earlier one.
    void put(SortedJson state);
    void erase(const std::string& user_id);
    void clear();
    size_t size() const { return states_.size(); }
    bool empty() const { return states_.empty(); }
    std::vector<SortedJson>::const_iterator begin() const { return states_.begin(); }
    std::vector<SortedJson>::const_iterator end() const { return states_.end(); }

private:
    std::vector<SortedJson> states_;
    std::unordered_map<std::string, size_t> index_;  // user id -> place in states_
};

// Frames handled in one pass at most; what is left is read on the next pass, after the state
// has been published and waiting commands have run.
inline constexpr size_t FRAMES_PER_PASS = 256;

// The record of one connection.
struct RpcSession {
    RpcSession(const DiscordEnv& env, RpcPipe pipe, Receiver<DiscordCommand>& commands, std::string client_id,
               std::string client_secret, bool streamkit);

    const DiscordEnv& env;
    std::string client_id;
    std::string client_secret;
    bool streamkit;
    std::string own_user_id;
    DiscordState state;  // "connected", canControl true
    VoiceStates voice_states;
    RpcPipe pipe;
    Receiver<DiscordCommand>& commands;
    std::set<std::string> speaking;
    bool resync = false;
    std::string reference_snapshot;
};

// The text setting at `pointer`, or "" when it is missing or not a text.
std::string setting_text(const SettingFn& setting, std::string_view pointer);

// "true"/"false" for the module switch, then the stored mode, client id and secret, joined by
// "|". Holds the secret in the clear: compared, never logged.
std::string discord_settings_snapshot(const SettingFn& setting);

// One command of the session; frames other than its reply are applied on the way.
Result<SortedJson> session_request(RpcSession& session, std::string_view cmd, const SortedJson& args,
                                   std::optional<std::string_view> evt = std::nullopt);

// Applies one frame Discord sent on its own; fails only for a close frame.
Status handle_rpc_event(RpcSession& session, uint32_t opcode, const SortedJson& body);

Status sync_voice_channel(RpcSession& session);
void publish_voice_state(RpcSession& session);
void run_discord_command(RpcSession& session, DiscordCommand command);

// The frame that answers the handshake: a close frame is the refusal's text; anything else
// may carry the user's id at /data/user/id, and nothing more of it is read.
Status read_handshake_answer(RpcSession& session, const RpcFrame& answer);

// Handshake, authentication, subscriptions and the first state: steps before the poll loop.
Status start_rpc_session(RpcSession& session);
// One poll without the sleep after it: nothing while the session goes on, else how it ended
// (ok: the settings changed; an error text: it failed).
std::optional<Status> poll_rpc_session(RpcSession& session);
// The whole session: ok when the settings changed, else the error text.
Status run_rpc_session(RpcSession& session);

}  // namespace tavrel::discord
