/*
 * Turns voice-state and notification objects from the Discord client into plain values for the
 * page. A small slash-path reader (at, string_at, true_at) looks up nested members and yields ""
 * or false for anything missing or of the wrong type, so no peer object makes these readings
 * throw. Text that becomes part of an image URL is limited to letters, digits and underscores, and
 * notification icons to https or data addresses.
 */
#include "discord/voice.hpp"

#include <cstdint>

#include "base/utf.hpp"

namespace tavrel::discord {

namespace {

const SortedJson* at(const SortedJson& value, std::string_view pointer) {
    const SortedJson* node = &value;
    size_t pos = 1;
    // Segments are matched literally, with no ~ escapes, and only objects are walked: "/user/id"
    // reads value["user"]["id"], and an empty pointer returns the root itself.
    while (pos <= pointer.size()) {
        size_t end = pointer.find('/', pos);
        if (end == std::string_view::npos) end = pointer.size();
        const std::string key(pointer.substr(pos, end - pos));
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
        pos = end + 1;
    }
    return node;
}

std::string string_at(const SortedJson& value, std::string_view pointer) {
    const SortedJson* node = at(value, pointer);
    return node && node->is_string() ? node->get<std::string>() : std::string();
}

bool true_at(const SortedJson& value, std::string_view pointer) {
    const SortedJson* node = at(value, pointer);
    return node && node->is_boolean() && node->get<bool>();
}

// Peer text that goes into an image path: only the characters Discord's ids and hashes have.
bool path_safe(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool image_address(std::string_view url) {
    const std::string lower = ascii_lower(url.substr(0, 8));
    return lower.starts_with("https://") || lower.starts_with("data:");
}

}  // namespace

std::string voice_state_user_id(const SortedJson& value) {
    if (value.is_object()) {
        // A user_id member wins even when it is not a string; it then gives "" without /user/id
        // being consulted.
        if (auto it = value.find("user_id"); it != value.end())
            return it->is_string() ? it->get<std::string>() : std::string();
    }
    return string_at(value, "/user/id");
}

unsigned default_avatar_index(std::string_view id) {
    // Strict: no white space, no sign but one leading "+", no wrap-around.
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return 0;
    uint64_t n = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The check comes before the multiply so that n * 10 + digit cannot pass UINT64_MAX. For
        // example, "41943040" is 10 << 22, so the index is 10 % 6 = 4.
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return static_cast<unsigned>((n >> 22) % 6);
}

VoiceMember voice_member_of(const SortedJson& voice_state, const std::set<std::string>& speaking,
                            const std::string& own_user_id, std::string_view cdn_origin) {
    VoiceMember m;
    m.id = string_at(voice_state, "/user/id");
    // The first non-empty of nick, global name and username is used, and "?" when all three are
    // empty or missing.
    for (const char* pointer : {"/nick", "/user/global_name", "/user/username"}) {
        m.name = string_at(voice_state, pointer);
        if (!m.name.empty()) break;
    }
    if (m.name.empty()) m.name = "?";
    const std::string hash = string_at(voice_state, "/user/avatar");
    // Both the hash and the id must be path-safe, or the numbered default avatar is used instead;
    // an empty id gives index 0.
    if (!hash.empty() && path_safe(hash) && path_safe(m.id)) {
        m.avatarUrl = std::string(cdn_origin) + "/avatars/" + m.id + "/" + hash + ".png?size=64";
    } else {
        m.avatarUrl = std::string(cdn_origin) + "/embed/avatars/" + std::to_string(default_avatar_index(m.id)) + ".png";
    }
    m.speaking = speaking.contains(m.id);
    // Self mute and server mute both count, read from a nested voice_state or from a top-level
    // mute.
    m.muted = true_at(voice_state, "/voice_state/self_mute") || true_at(voice_state, "/voice_state/mute") ||
              true_at(voice_state, "/mute");
    m.deafened = true_at(voice_state, "/voice_state/self_deaf") || true_at(voice_state, "/voice_state/deaf");
    m.isSelf = m.id == own_user_id;
    return m;
}

Json notification_payload(const SortedJson& data) {
    std::string icon = string_at(data, "/icon_url");
    if (!image_address(icon)) icon.clear();
    return Json{{"body", string_at(data, "/body")},
                {"channelId", string_at(data, "/channel_id")},
                {"iconUrl", icon},
                {"title", string_at(data, "/title")}};
}

}  // namespace tavrel::discord
