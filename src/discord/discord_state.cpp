/*
 * Turns a DiscordState into the JSON that the "discord" event and get_discord carry, maps action
 * text to a DiscordCommand, and publishes states through DiscordControl so that a state is stored
 * and emitted only when it changed. worker_state builds the bare states that the worker reports on
 * its own.
 */
#include "discord/discord_state.hpp"

namespace tavrel::discord {

namespace {
// An absent optional becomes JSON null rather than an empty string, so a missing guild or error
// stays distinct from an empty one.
Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}
}  // namespace

Json discord_state_json(const DiscordState& state) {
    // Stays null when there is no voice channel, so the "channel" key is present in every object,
    // as null or as an object.
    Json channel = nullptr;
    if (state.channel) {
        const auto& c = *state.channel;
        Json members = Json::array();
        for (const auto& m : c.members) {
            members.push_back(Json{{"id", m.id},
                                   {"name", m.name},
                                   {"avatarUrl", m.avatarUrl},
                                   {"speaking", m.speaking},
                                   {"muted", m.muted},
                                   {"deafened", m.deafened},
                                   {"isSelf", m.isSelf}});
        }
        channel = Json{{"id", c.id},
                       {"name", c.name},
                       {"guildName", text_or_null(c.guildName)},
                       {"members", std::move(members)}};
    }
    return Json{{"status", state.status},
                {"error", text_or_null(state.error)},
                {"channel", std::move(channel)},
                {"selfMute", state.selfMute},
                {"selfDeaf", state.selfDeaf},
                {"canControl", state.canControl}};
}

std::optional<DiscordCommand> discord_command_for(std::string_view action) {
    if (action == "mute") return DiscordCommand::Mute;
    if (action == "deaf") return DiscordCommand::Deaf;
    if (action == "leave") return DiscordCommand::Leave;
    return std::nullopt;
}

void set_discord_state(DiscordControl& control, const EmitFn& emit, const DiscordState& state) {
    // replace_if_changed compares every field under the lock. The emit runs after it returns, so a
    // poll that yields an unchanged state sends nothing.
    if (control.replace_if_changed(state)) emit(DISCORD_EVENT, discord_state_json(state));
}

// canControl keeps its default of false as well, like every field not set here.
DiscordState worker_state(std::string status, std::optional<std::string> error) {
    DiscordState state;
    state.status = std::move(status);
    state.error = std::move(error);
    return state;
}

}  // namespace tavrel::discord
