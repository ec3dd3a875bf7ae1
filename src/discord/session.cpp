/*
 * Runs one authenticated Discord RPC session and keeps its voice-panel state. start_rpc_session
 * does the handshake and authenticates with a saved or refreshed token, or else through AUTHORIZE.
 * It then subscribes to channel, settings and notification events, syncs the current voice channel
 * and publishes. run_rpc_session then polls every POLL_PERIOD: each poll runs queued commands,
 * handles waiting frames, resyncs after a channel change and publishes. The RpcSession holds the
 * state, voice states, speaking ids and a settings snapshot; a change to those settings ends the
 * session with success.
 */
#include "discord/session.hpp"

#include "base/log.hpp"
#include "discord/voice.hpp"

namespace tavrel::discord {

// Missing or non-string settings read as empty text, so the snapshot treats them like an empty
// setting.
std::string setting_text(const SettingFn& setting, std::string_view pointer) {
    auto v = setting(pointer);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

namespace {

// Answers null for a non-object or a missing key, so callers can chain lookups on frames of any
// shape.
const SortedJson* member(const SortedJson& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const SortedJson& value, const char* key) {
    const SortedJson* m = member(value, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

void apply_voice_settings(DiscordState& state, const SortedJson& data) {
    // Only booleans change the marks. A missing or wrongly typed field keeps the previous value,
    // so a partial update changes only what it carries.
    if (const SortedJson* m = member(data, "mute"); m && m->is_boolean()) state.selfMute = m->get<bool>();
    if (const SortedJson* d = member(data, "deaf"); d && d->is_boolean()) state.selfDeaf = d->get<bool>();
}

Status authenticate(RpcSession& session, const Token& token) {
    // The reply's data is dropped; only success matters.
    auto done = session_request(session, "AUTHENTICATE", SortedJson{{"access_token", token.access_token}});
    if (!done) return Error{done.error()};
    return {};
}

TokenClient token_client(const RpcSession& session) {
    // now_unix_s is read when the client is built.
    return TokenClient{session.env.endpoints, session.env.now_unix_s(), session.env.tr()};
}

// The saved token, refreshed when due; true once AUTHENTICATE accepted it.
bool authenticate_with_saved_token(RpcSession& session) {
    auto token = load_discord_token(session.env.token_path, session.env.protection);
    // A token saved for another client id is ignored, which leads to AUTHORIZE.
    if (!token || token->client_id != session.client_id) return false;
    const uint64_t now = session.env.now_unix_s();
    // Refreshes only when the token expires within REFRESH_MARGIN_S, has a refresh token and the
    // session is not streamkit. saturating_add keeps now plus the margin from wrapping.
    if (token->expires_at < saturating_add(now, REFRESH_MARGIN_S) && !token->refresh_token.empty() &&
        !session.streamkit) {
        auto fresh = request_discord_token(token_client(session), session.client_id, session.client_secret,
                                           {{"grant_type", "refresh_token"}, {"refresh_token", token->refresh_token}});
        if (!fresh) return false;  // dropped: the user is asked instead
        token = std::move(*fresh);
    }
    // The token, refreshed or not, is saved only after AUTHENTICATE accepted it.
    if (!authenticate(session, *token)) return false;
    save_discord_token(session.env.token_path, session.env.protection, *token);
    return true;
}

Status authorize(RpcSession& session) {
    // Published before AUTHORIZE, whose reply is awaited with no time-out.
    session.env.publish(worker_state("authorizing"));
    // streamkit mode asks for message and notification scopes but no voice scopes; the other mode
    // asks for voice read and write.
    const SortedJson scopes = session.streamkit
                                  ? SortedJson::array({"rpc", "messages.read", "rpc.notifications.read"})
                                  : SortedJson::array({"rpc", "rpc.voice.read", "rpc.voice.write", "rpc.notifications.read"});
    auto granted = session_request(session, "AUTHORIZE", SortedJson{{"client_id", session.client_id}, {"scopes", scopes}});
    if (!granted) return Error{granted.error()};
    auto code = string_member(*granted, "code");
    if (!code) return error("Discord izni verilmedi");
    // streamkit exchanges the code without the client secret. The other path posts an
    // authorization_code grant with the secret and REDIRECT_URI.
    auto token = session.streamkit
                     ? request_streamkit_token(token_client(session), session.client_id, *code)
                     : request_discord_token(token_client(session), session.client_id, session.client_secret,
                                             {{"grant_type", "authorization_code"},
                                              {"code", *code},
                                              {"redirect_uri", std::string(REDIRECT_URI)}});
    if (!token) return Error{token.error()};
    if (Status ok = authenticate(session, *token); !ok) return ok;
    save_discord_token(session.env.token_path, session.env.protection, *token);
    return {};
}

Status subscribe(RpcSession& session, std::string_view evt, const SortedJson& args) {
    auto done = session_request(session, "SUBSCRIBE", args, evt);
    if (!done) return Error{done.error()};
    return {};
}

}  // namespace

// Keyed by user id: a known id replaces its state in place and keeps its position. A new id is
// appended, or dropped when max_members are already held.
void VoiceStates::put(SortedJson state) {
    std::string id = voice_state_user_id(state);
    if (auto it = index_.find(id); it != index_.end()) {
        states_[it->second] = std::move(state);
        return;
    }
    if (states_.size() >= max_members) return;
    index_.emplace(std::move(id), states_.size());
    states_.push_back(std::move(state));
}

// Erasing shifts the later entries down by one, so every index past the removed place is
// decremented. Example: with ids at 0, 1 and 2, erasing 1 moves the last one to 1.
void VoiceStates::erase(const std::string& user_id) {
    auto it = index_.find(user_id);
    if (it == index_.end()) return;
    const size_t at = it->second;
    index_.erase(it);
    states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [id, place] : index_)
        if (place > at) --place;
}

void VoiceStates::clear() {
    states_.clear();
    index_.clear();
}

uint64_t DiscordEnv::now_unix_s() const {
    const int64_t ms = clock->now_unix_ms();
    // A clock before the epoch reads as 0 instead of wrapping to a huge unsigned value.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms / 1000);
}

RpcSession::RpcSession(const DiscordEnv& env_, RpcPipe pipe_, Receiver<DiscordCommand>& commands_,
                       std::string client_id_, std::string client_secret_, bool streamkit_)
    : env(env_),
      client_id(std::move(client_id_)),
      client_secret(std::move(client_secret_)),
      streamkit(streamkit_),
      pipe(std::move(pipe_)),
      commands(commands_) {
    // A session starts as connected with control allowed; a refused command later clears
    // canControl.
    state.status = "connected";
    state.canControl = true;
}

std::string discord_settings_snapshot(const SettingFn& setting) {
    auto module = setting("/modules/discord");
    const bool on = module && module->is_boolean() && module->get<bool>();
    // The module switch, mode, client id and secret are joined with "|"; any difference from the
    // value taken at start ends the session.
    return std::string(on ? "true" : "false") + "|" + setting_text(setting, "/discord/mode") + "|" +
           setting_text(setting, "/discord/clientId") + "|" + setting_text(setting, "/discord/clientSecret");
}

Result<SortedJson> session_request(RpcSession& session, std::string_view cmd, const SortedJson& args,
                                   std::optional<std::string_view> evt) {
    // Every event read while a reply is awaited goes through handle_rpc_event, so voice states
    // keep updating during requests.
    return rpc_request(
        session.pipe, [&session](uint32_t opcode, const SortedJson& body) { return handle_rpc_event(session, opcode, body); },
        session.env.tr(), cmd, args, evt);
}

Status handle_rpc_event(RpcSession& session, uint32_t opcode, const SortedJson& body) {
    // Reached only from polling, since rpc_request handles close frames itself before calling its
    // handler.
    if (opcode == OP_CLOSE)
        return error(session.env.tr() ? "Discord bağlantıyı kapattı" : "Discord closed the connection");
    auto evt = string_member(body, "evt");
    // Frames without an evt string, such as replies to other nonces, change nothing.
    if (!evt) return {};
    const SortedJson* data_member = member(body, "data");
    // A missing data is passed on as null.
    const SortedJson data = data_member ? *data_member : SortedJson(nullptr);

    if (*evt == "VOICE_STATE_CREATE" || *evt == "VOICE_STATE_UPDATE") {
        session.voice_states.put(data);
    } else if (*evt == "VOICE_STATE_DELETE") {
        const std::string id = voice_state_user_id(data);
        session.voice_states.erase(id);
        // A member who leaves is also dropped from the speaking set.
        session.speaking.erase(id);
    } else if (*evt == "SPEAKING_START") {
        // Bounded like the members: ids past the cap are not kept.
        if (session.speaking.size() < VoiceStates::max_members) session.speaking.insert(voice_state_user_id(data));
    } else if (*evt == "SPEAKING_STOP") {
        session.speaking.erase(voice_state_user_id(data));
    } else if (*evt == "VOICE_CHANNEL_SELECT") {
        // Only marks the change; poll_rpc_session resyncs after it has handled the frames, not
        // inside a request that is still waiting.
        session.resync = true;
    } else if (*evt == "VOICE_SETTINGS_UPDATE") {
        apply_voice_settings(session.state, data);
    } else if (*evt == "NOTIFICATION_CREATE") {
        // Notifications go straight to the page as their own event and leave the published state
        // as it is.
        session.env.emit(NOTIFICATION_EVENT, notification_payload(data));
    }
    return {};
}

Status sync_voice_channel(RpcSession& session) {
    // The old channel is moved out first so its subscriptions can be dropped. UNSUBSCRIBE failures
    // are ignored.
    std::optional<VoiceChannel> old = std::move(session.state.channel);
    session.state.channel.reset();
    if (old) {
        for (std::string_view evt : VOICE_EVENTS)
            (void)session_request(session, "UNSUBSCRIBE", SortedJson{{"channel_id", old->id}}, evt);
    }
    session.voice_states.clear();
    session.speaking.clear();

    auto selected = session_request(session, "GET_SELECTED_VOICE_CHANNEL", SortedJson::object());
    if (!selected) return Error{selected.error()};
    const SortedJson& data = *selected;
    auto id = string_member(data, "id");
    // state.channel stays empty here, so the next publish shows no channel.
    if (!id) return {};  // in no voice channel

    for (std::string_view evt : VOICE_EVENTS) {
        // A failed subscription ends the sync with its error and leaves state.channel empty.
        if (Status ok = subscribe(session, evt, SortedJson{{"channel_id", *id}}); !ok) return ok;
    }
    std::optional<std::string> guild_name;
    if (auto guild_id = string_member(data, "guild_id")) {
        // A failing GET_GUILD only leaves the guild name out.
        auto guild = session_request(session, "GET_GUILD", SortedJson{{"guild_id", *guild_id}, {"timeout", 5}});
        if (guild) guild_name = string_member(*guild, "name");
    }
    // Cleared again because events handled while the subscriptions and GET_GUILD were awaited may
    // have put states. The selection reply's list then fills it, with put keeping the member cap.
    session.voice_states.clear();
    if (const SortedJson* states = member(data, "voice_states"); states && states->is_array())
        for (const auto& state : *states) session.voice_states.put(state);
    VoiceChannel channel;
    channel.id = *id;
    // The fallback name follows the language setting.
    channel.name = string_member(data, "name").value_or(session.env.tr() ? "Ses kanalı" : "Voice channel");
    channel.guildName = std::move(guild_name);
    session.state.channel = std::move(channel);
    return {};
}

void publish_voice_state(RpcSession& session) {
    if (session.state.channel) {
        std::vector<VoiceMember> members;
        members.reserve(session.voice_states.size());
        // Members are rebuilt on every publish, in the order of voice_states, by voice_member_of
        // with the speaking set, own_user_id and the CDN origin.
        for (const auto& v : session.voice_states)
            members.push_back(voice_member_of(v, session.speaking, session.own_user_id, session.env.endpoints.cdn_origin));
        session.state.channel->members = std::move(members);
    }
    // Published even without a channel, so leaving one clears the panel's channel.
    session.env.publish(session.state);
}

void run_discord_command(RpcSession& session, DiscordCommand command) {
    Result<SortedJson> done = SortedJson(nullptr);
    switch (command) {
        case DiscordCommand::Mute:
            // Toggles from the last known mark. The mark itself changes only when Discord sends
            // VOICE_SETTINGS_UPDATE, not from this reply.
            done = session_request(session, "SET_VOICE_SETTINGS", SortedJson{{"mute", !session.state.selfMute}});
            break;
        case DiscordCommand::Deaf:
            done = session_request(session, "SET_VOICE_SETTINGS", SortedJson{{"deaf", !session.state.selfDeaf}});
            break;
        case DiscordCommand::Leave:
            done = session_request(session, "SELECT_VOICE_CHANNEL",
                                   SortedJson{{"channel_id", nullptr}, {"force", true}});
            break;
    }
    if (!done) {
        diag("discord command refused: " + done.error());
        // One refusal turns canControl off for the rest of the session. The change goes out with
        // the publish at the end of the poll.
        session.state.canControl = false;
    }
}

Status read_handshake_answer(RpcSession& session, const RpcFrame& answer) {
    if (answer.opcode == OP_CLOSE)
        return error((session.env.tr() ? "Discord bağlantıyı reddetti: " : "Discord refused the connection: ") +
                     close_reason(answer.body));
    // The own user id for voice_member_of comes from data.user.id of the handshake answer; when
    // that is absent, it keeps its value.
    if (const SortedJson* data = member(answer.body, "data"))
        if (const SortedJson* user = member(*data, "user"))
            if (auto id = string_member(*user, "id")) session.own_user_id = *id;
    return {};
}

Status start_rpc_session(RpcSession& session) {
    // Handshake.
    if (Status sent = write_rpc_frame(session.pipe, OP_HANDSHAKE, SortedJson{{"client_id", session.client_id}, {"v", 1}});
        !sent)
        return sent;
    auto ready = read_rpc_frame(session.pipe);
    if (!ready) return Error{ready.error()};
    if (Status ok = read_handshake_answer(session, *ready); !ok) return ok;

    // authorize runs only when no saved token was accepted.
    if (!authenticate_with_saved_token(session)) {
        if (Status ok = authorize(session); !ok) return ok;
    }

    if (Status ok = subscribe(session, "VOICE_CHANNEL_SELECT", SortedJson::object()); !ok) return ok;
    if (Status ok = subscribe(session, "VOICE_SETTINGS_UPDATE", SortedJson::object()); !ok) return ok;
    // Notifications are optional: a failed subscription is logged and the session goes on.
    if (Status ok = subscribe(session, "NOTIFICATION_CREATE", SortedJson::object()); !ok)
        diag("discord notifications unavailable: " + ok.error());
    // Read once so the marks are right before the first publish; later changes arrive as events.
    auto settings = session_request(session, "GET_VOICE_SETTINGS", SortedJson::object());
    if (!settings) return Error{settings.error()};
    apply_voice_settings(session.state, *settings);
    if (Status ok = sync_voice_channel(session); !ok) return ok;
    publish_voice_state(session);
    // Taken after setup; every poll compares the current settings against it.
    session.reference_snapshot = discord_settings_snapshot(session.env.setting);
    return {};
}

std::optional<Status> poll_rpc_session(RpcSession& session) {
    DiscordCommand command{};
    while (session.commands.try_recv(command) == RecvStatus::item) run_discord_command(session, command);
    // At most FRAMES_PER_PASS frames per poll, and only while bytes are waiting, so a poll does
    // not wait for a frame to begin.
    for (size_t frames = 0; frames < FRAMES_PER_PASS; ++frames) {
        auto waiting = session.pipe.handle->bytes_available();
        if (!waiting) return Status(Error{waiting.error()});
        if (*waiting == 0) break;
        auto frame = read_rpc_frame(session.pipe);
        if (!frame) return Status(Error{frame.error()});
        if (Status ok = handle_rpc_event(session, frame->opcode, frame->body); !ok) return ok;
    }
    // resync is cleared before syncing, so a channel change reported during the sync sets it again
    // for the next poll.
    if (session.resync) {
        session.resync = false;
        if (Status ok = sync_voice_channel(session); !ok) return ok;
    }
    publish_voice_state(session);
    // A settings change ends the session with success; nullopt keeps it polling.
    if (discord_settings_snapshot(session.env.setting) != session.reference_snapshot) return Status{};
    return std::nullopt;
}

Status run_rpc_session(RpcSession& session) {
    if (Status ok = start_rpc_session(session); !ok) return ok;
    for (;;) {
        // Only an error or a settings change leaves the loop.
        if (auto ended = poll_rpc_session(session)) return *ended;
        session.env.clock->sleep_for(POLL_PERIOD);
    }
}

}  // namespace tavrel::discord
