#pragma once
// Discord's voice-state objects as the island's members, and the notification payload: pure
// readings of what the Discord client sends.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "discord/discord_state.hpp"

namespace tavrel::discord {

// The five events of a voice channel, subscribed and unsubscribed together in this order.
inline constexpr std::string_view VOICE_EVENTS[] = {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE",
                                                    "SPEAKING_START", "SPEAKING_STOP"};

// "user_id" when the object has one (its string, or "" for another type), else "/user/id",
// else "".
std::string voice_state_user_id(const SortedJson& value);

// The default avatar's index: the id as an unsigned 64-bit decimal (an optional "+"), >> 22,
// mod 6; 0 for an empty id, any other character or a number too large.
unsigned default_avatar_index(std::string_view id);

// The member a stored voice state shows as.
VoiceMember voice_member_of(const SortedJson& voice_state, const std::set<std::string>& speaking,
                            const std::string& own_user_id, std::string_view cdn_origin);

// The "discord-notification" payload of a NOTIFICATION_CREATE's data: {body, channelId,
// iconUrl, title}, each "" when missing or not a string; an icon address that is not https or
// data is dropped, as the page shows it as an image.
Json notification_payload(const SortedJson& data);

}  // namespace tavrel::discord
