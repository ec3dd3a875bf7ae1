#pragma once
// The Discord panel state: what the "discord" event carries and `get_discord` answers, and the
// managed state through which the commands reach the Discord worker.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "base/json.hpp"
#include "base/ports.hpp"

namespace tavrel::discord {

struct VoiceMember {
    std::string id;
    std::string name;
    std::string avatarUrl;
    bool speaking = false;
    bool muted = false;
    bool deafened = false;
    bool isSelf = false;
    bool operator==(const VoiceMember&) const = default;
};

struct VoiceChannel {
    std::string id;
    std::string name;
    std::vector<VoiceMember> members;  // in the order of Discord's voice states
    std::optional<std::string> guildName;
    bool operator==(const VoiceChannel&) const = default;
};

struct DiscordState {
    // "", "off", "needs_setup", "no_client", "authorizing", "connected" or "error".
    std::string status;
    std::optional<std::string> error;  // only with "error"
    std::optional<VoiceChannel> channel;
    bool selfMute = false;
    bool selfDeaf = false;
    bool canControl = false;
    bool operator==(const DiscordState&) const = default;
};

// The JSON form, members in a fixed order: status, error, channel, selfMute, selfDeaf,
// canControl; a channel's are id, name, guildName, members.
Json discord_state_json(const DiscordState& state);

enum class DiscordCommand : uint8_t {
    Mute = 0,   // toggle the user's microphone mute
    Deaf = 1,   // toggle the user's deafen
    Leave = 2,  // leave the voice channel
};

// Exactly "mute", "deaf" or "leave", compared with their case; nothing for any other text.
std::optional<DiscordCommand> discord_command_for(std::string_view action);

// Managed state, App mode only. Each lock is held for one copy, store or send.
class DiscordControl {
public:
    explicit DiscordControl(Sender<DiscordCommand> commands) : commands_(std::move(commands)) {}

    DiscordState state() const {
        std::lock_guard lock(state_mutex_);
        return state_;
    }
    void set_state(DiscordState state) {
        std::lock_guard lock(state_mutex_);
        state_ = std::move(state);
    }
    // Stores `state` when it differs from the stored one in any field; true when it did.
    bool replace_if_changed(const DiscordState& state) {
        std::lock_guard lock(state_mutex_);
        if (state == state_) return false;
        state_ = state;
        return true;
    }
    // False when the worker's end of the channel is gone.
    bool send(DiscordCommand command) const {
        std::lock_guard lock(commands_mutex_);
        return commands_.send(command);
    }

private:
    mutable std::mutex state_mutex_;
    DiscordState state_;  // status "", nothing else yet
    mutable std::mutex commands_mutex_;
    Sender<DiscordCommand> commands_;
};

inline constexpr std::string_view DISCORD_EVENT = "discord";

// Publishes a state: stored and sent as "discord" only when it changed (the session calls this
// on every poll). The event goes out after the lock is released.
void set_discord_state(DiscordControl& control, const EmitFn& emit, const DiscordState& state);

// A state the worker publishes itself: no error, channel or marks.
DiscordState worker_state(std::string status, std::optional<std::string> error = std::nullopt);

}  // namespace tavrel::discord
