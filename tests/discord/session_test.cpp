// One session against the fake Discord client: the exact frames and nonces per mode, each
// authentication branch, the voice channel with its members, events, commands and the
// settings snapshot.

#include "discord/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "discord/discord_rig.hpp"

namespace tavrel::discord {
namespace {

using test::DiscordRig;
using test::kNow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Drives one RPC session through the DiscordRig fake, from start to end. start_rpc_session does
// the handshake, the authentication and the fixed command list that follows it. Each
// poll_rpc_session then reads the queued frames, updates the members and settings, runs queued
// commands and returns a value only when the session ends. The checks compare command names with
// their numbered nonces, raw frame bodies, token HTTP requests, the saved token and the published
// statuses. kAfterAuth is the order expected after a successful AUTHENTICATE while channel 555 is
// selected: three global subscriptions, two reads, five channel subscriptions and GET_GUILD.
const std::vector<std::string> kAfterAuth = {
    "SUBSCRIBE VOICE_CHANNEL_SELECT", "SUBSCRIBE VOICE_SETTINGS_UPDATE", "SUBSCRIBE NOTIFICATION_CREATE",
    "GET_VOICE_SETTINGS",             "GET_SELECTED_VOICE_CHANNEL",      "SUBSCRIBE VOICE_STATE_CREATE",
    "SUBSCRIBE VOICE_STATE_UPDATE",   "SUBSCRIBE VOICE_STATE_DELETE",    "SUBSCRIBE SPEAKING_START",
    "SUBSCRIBE SPEAKING_STOP",        "GET_GUILD"};

// The commands with their nonces numbered on from `first`.
std::vector<std::string> numbered(std::vector<std::string> names, int first = 1) {
    // Nonces rise by one per command in list order, so numbered({"A", "B"}, 13) gives {"A #13", "B
    // #14"}; names is taken by value, so the caller's list stays as it was.
    for (auto& n : names) n += " #" + std::to_string(first++);
    return names;
}

// Appends b to a copy of a; AUTHENTICATE plus the eleven kAfterAuth commands makes twelve, which
// is why GET_GUILD carries nonce 12 below.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DiscordSession, WithASavedTokenConnectsInTheExactFrameSequence) {
    DiscordRig rig;
    // The refresh token is empty and the expiry is already past, yet the first AUTHENTICATE is
    // still expected to use this access token.
    rig.save_token({std::string(STREAMKIT_CLIENT_ID), "saved-access", "", kNow - 10});  // expired: still tried
    auto session = rig.session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(start_rpc_session(*session));

    EXPECT_THAT(rig.server.commands(), ElementsAreArray(numbered(concat({"AUTHENTICATE"}, kAfterAuth))));
    const auto frames = rig.server.received();
    ASSERT_GE(frames.size(), 3u);
    // Opcode 0 is the handshake frame, carrying the client id and version 1 before any command.
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[0].body, R"({"client_id":"207646673902501888","v":1})");
    EXPECT_EQ(frames[1].body, R"({"args":{"access_token":"saved-access"},"cmd":"AUTHENTICATE","nonce":"1"})");
    EXPECT_EQ(frames[2].body, R"({"args":{},"cmd":"SUBSCRIBE","evt":"VOICE_CHANNEL_SELECT","nonce":"2"})");
    // Frame 7 is the first channel subscription; unlike the global one at frame 2, its args name
    // the selected channel 555.
    EXPECT_EQ(frames[7].body,
              R"({"args":{"channel_id":"555"},"cmd":"SUBSCRIBE","evt":"VOICE_STATE_CREATE","nonce":"7"})");
    // GET_GUILD asks for guild 777 of the selected channel with a timeout of 5, and as the twelfth
    // command it is the last frame sent.
    EXPECT_EQ(frames.back().body, R"({"args":{"guild_id":"777","timeout":5},"cmd":"GET_GUILD","nonce":"12"})");

    // The first state the page sees: straight to connected, with the channel and its members.
    EXPECT_THAT(rig.sent_named("discord"),
                ElementsAre(R"({"status":"connected","error":null,"channel":{"id":"555","name":"General",)"
                            R"("guildName":"Test Guild","members":[)"
                            R"({"id":"100","name":"Tester","avatarUrl":"https://cdn.test/avatars/100/a_1b2c.png?size=64",)"
                            R"("speaking":false,"muted":false,"deafened":false,"isSelf":true},)"
                            R"({"id":"46137344","name":"Friend","avatarUrl":"https://cdn.test/embed/avatars/5.png",)"
                            R"("speaking":false,"muted":true,"deafened":false,"isSelf":false}]},)"
                            R"("selfMute":false,"selfDeaf":false,"canControl":true})"));
    // The token was accepted, so it is written back (sealed).
    EXPECT_EQ(rig.saved_token()->access_token, "saved-access");
}

// One authentication branch per row; script installs fake replies before the session exists, and a
// token of nullopt means the saved token must stay equal to the seeded one.
struct AuthCase {
    const char* name;
    bool streamkit;
    std::optional<Token> saved;
    std::function<void(DiscordRig&)> script;
    std::vector<std::string> commands;   // up to the first subscription
    std::vector<std::string> http;       // path and body of each token request
    std::string outcome;                 // "ok" or the error text
    std::optional<std::string> token;    // the saved access token afterwards
    bool authorizing;                    // "authorizing" was published
};

TEST(DiscordSession, AuthenticatesByEachBranch) {
    const std::string sk(STREAMKIT_CLIENT_ID);
    const std::string form = "client_id=42&client_secret=shh&";
    // The call counter lives in a shared_ptr, so every copy of the handler counts the same calls:
    // the first AUTHENTICATE fails with "Invalid access token" and later ones succeed as user 100.
    auto refuse_first_authenticate = [](DiscordRig& rig) {
        auto calls = std::make_shared<int>(0);
        rig.server.on("AUTHENTICATE", [calls](const SortedJson&) {
            if ((*calls)++ == 0) return tavrel::test::FakeReply{nullptr, "Invalid access token"};
            return tavrel::test::FakeReply{{{"user", {{"id", "100"}}}}};
        });
    };
    // The custom-mode refresh threshold sits between the 59 s and 60 s rows; a saved token of
    // another application skips AUTHENTICATE and goes straight to AUTHORIZE; a refused handshake
    // sends no command, no HTTP request and no status.
    const std::vector<AuthCase> cases = {
        {"streamkit, no saved token", true, std::nullopt, {}, {"AUTHORIZE #1", "AUTHENTICATE #2"},
         {R"(/overlay/token {"code":"code-1"})"}, "ok", "sk-new", true},
        {"saved token of another application", true, Token{"42", "x", "", kNow + 1000}, {},
         {"AUTHORIZE #1", "AUTHENTICATE #2"}, {R"(/overlay/token {"code":"code-1"})"}, "ok", "sk-new", true},
        {"streamkit, expired token refused", true, Token{sk, "old", "rf", kNow - 1}, refuse_first_authenticate,
         {"AUTHENTICATE #1", "AUTHORIZE #2", "AUTHENTICATE #3"}, {R"(/overlay/token {"code":"code-1"})"}, "ok",
         "sk-new", true},
        {"custom, 59 s before expiry: refreshed", false, Token{"42", "old", "rf", kNow + 59}, {}, {"AUTHENTICATE #1"},
         {"/api/oauth2/token " + form + "grant_type=refresh_token&refresh_token=rf"}, "ok", "oa-new", false},
        {"custom, 60 s before expiry: used as it is", false, Token{"42", "old", "rf", kNow + 60}, {},
         {"AUTHENTICATE #1"}, {}, "ok", "old", false},
        {"custom, no refresh token: never refreshed", false, Token{"42", "old", "", kNow - 100}, {},
         {"AUTHENTICATE #1"}, {}, "ok", "old", false},
        {"custom, failed refresh: asks the user", false, Token{"42", "old", "rf", kNow},
         [](DiscordRig& rig) {
             // The refresh request fails with 400, so the session falls back to AUTHORIZE; that
             // handler then turns the HTTP reply to 200, so the code exchange that follows
             // succeeds and its code "c 1" goes out form-encoded as c+1.
             rig.reply_http("/api/oauth2/token", 400, "{}");
             rig.server.on("AUTHORIZE", [&rig](const SortedJson&) {
                 rig.reply_http("/api/oauth2/token", 200, R"({"access_token":"oa-code"})");
                 return tavrel::test::FakeReply{{{"code", "c 1"}}};
             });
         },
         {"AUTHORIZE #1", "AUTHENTICATE #2"},
         {"/api/oauth2/token " + form + "grant_type=refresh_token&refresh_token=rf",
          "/api/oauth2/token " + form + "grant_type=authorization_code&code=c+1&redirect_uri=http%3A%2F%2F127.0.0.1"},
         "ok", "oa-code", true},
        {"refused in Discord", true, std::nullopt, [](DiscordRig& rig) { rig.server.refuse("AUTHORIZE", "User denied"); },
         {"AUTHORIZE #1"}, {}, "AUTHORIZE: User denied", std::nullopt, true},
        {"approved without a code", true, std::nullopt,
         [](DiscordRig& rig) { rig.server.on("AUTHORIZE", [](const SortedJson&) { return tavrel::test::FakeReply{{{"code", 5}}}; }); },
         {"AUTHORIZE #1"}, {}, "Discord izni verilmedi", std::nullopt, true},
        {"exchange refused", true, std::nullopt, [](DiscordRig& rig) { rig.reply_http("/overlay/token", 400, "{}"); },
         {"AUTHORIZE #1"}, {R"(/overlay/token {"code":"code-1"})"}, "StreamKit token request failed: http status: 400",
         std::nullopt, true},
        {"new token refused", false, std::nullopt, [](DiscordRig& rig) { rig.server.refuse("AUTHENTICATE", "Nope"); },
         {"AUTHORIZE #1", "AUTHENTICATE #2"},
         {"/api/oauth2/token " + form + "grant_type=authorization_code&code=code-1&redirect_uri=http%3A%2F%2F127.0.0.1"},
         "AUTHENTICATE: Nope", std::nullopt, true},
        {"handshake refused", true, std::nullopt,
         [](DiscordRig& rig) { rig.server.refuse_handshake({{"code", 4000}, {"message", "Invalid Client ID"}}); }, {},
         {}, R"(Discord refused the connection: "Invalid Client ID")", std::nullopt, false},
    };
    // A fresh rig per row, so fake replies, saved tokens and statuses never carry over from one
    // branch to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscordRig rig;
        if (c.saved) rig.save_token(*c.saved);
        if (c.script) c.script(rig);
        // The client id "42" and secret "shh" only reach the wire in custom mode, as
        // client_id=42&client_secret=shh in the token form.
        auto session = rig.session(c.streamkit, "42", "shh");
        ASSERT_TRUE(session);
        Status done = start_rpc_session(*session);
        // A successful Status reads as "ok"; otherwise its error text must match the row word for
        // word.
        EXPECT_EQ(done ? "ok" : done.error(), c.outcome);

        std::vector<std::string> auth;
        for (const auto& cmd : rig.server.commands()) {
            // Stops at the first SUBSCRIBE, so only the authentication commands are compared; rows
            // that fail never get this far.
            if (cmd.starts_with("SUBSCRIBE")) break;
            auth.push_back(cmd);
        }
        EXPECT_EQ(auth, c.commands);
        std::vector<std::string> http;
        for (const auto& r : rig.http.requests()) http.push_back(r.path + " " + r.body);
        EXPECT_EQ(http, c.http);
        const auto saved = rig.saved_token();
        if (c.token) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->access_token, *c.token);
            // The saved client id follows the mode: the StreamKit id in StreamKit mode, otherwise
            // the custom "42".
            EXPECT_EQ(saved->client_id, c.streamkit ? sk : "42");
        } else {
            EXPECT_EQ(saved, c.saved);  // untouched
        }
        const auto statuses = rig.statuses();
        // "authorizing" comes first exactly in the rows that sent AUTHORIZE; a saved token that is
        // accepted, or a refused handshake, publishes no such status.
        EXPECT_EQ(!statuses.empty() && statuses.front() == "authorizing", c.authorizing);
    }
}

// No saved token, so both modes have to authorize; each asks for its own scope list, and the saved
// token expires 604800 seconds after kNow, with a refresh token only in custom mode.
TEST(DiscordSession, AuthorizeAsksForTheScopesOfItsModeAndSavesWhatItGot) {
    for (bool streamkit : {true, false}) {
        DiscordRig rig;
        auto session = rig.session(streamkit, "42", "shh");
        ASSERT_TRUE(start_rpc_session(*session));
        const auto frames = rig.server.received();
        EXPECT_EQ(frames[1].body,
                  streamkit ? R"({"args":{"client_id":"207646673902501888","scopes":["rpc","messages.read","rpc.notifications.read"]},"cmd":"AUTHORIZE","nonce":"1"})"
                            : R"({"args":{"client_id":"42","scopes":["rpc","rpc.voice.read","rpc.voice.write","rpc.notifications.read"]},"cmd":"AUTHORIZE","nonce":"1"})");
        const auto token = rig.saved_token();
        ASSERT_TRUE(token);
        const Token expected = streamkit ? Token{std::string(STREAMKIT_CLIENT_ID), "sk-new", "", kNow + 604800}
                                         : Token{"42", "oa-new", "rf-new", kNow + 604800};
        EXPECT_EQ(*token, expected);
    }
}

// hold leaves AUTHORIZE unanswered, so the start runs on its own thread through std::async while
// the test changes a setting mid-wait.
TEST(DiscordSession, AWaitingApprovalIgnoresSettingsUntilTheUserAnswers) {
    DiscordRig rig;
    rig.server.hold("AUTHORIZE");
    auto session = rig.session();
    auto started = std::async(std::launch::async, [&] { return start_rpc_session(*session); });
    ASSERT_TRUE(rig.server.wait_for_command("AUTHORIZE"));
    EXPECT_EQ(rig.control->state(), worker_state("authorizing"));
    rig.set("/modules/discord", false);  // turned off while Discord's dialog is open
    ASSERT_TRUE(rig.server.release("AUTHORIZE"));
    ASSERT_TRUE(started.get());
    EXPECT_EQ(rig.control->state().status, "connected");
    // The reference snapshot is taken after the wait, so only a later change ends the session.
    EXPECT_EQ(poll_rpc_session(*session), std::nullopt);
    rig.set("/discord/clientSecret", "x ");
    auto ended = poll_rpc_session(*session);
    ASSERT_TRUE(ended);
    // A value that is a success marks an ordinary end caused by the settings change, not a
    // failure.
    EXPECT_TRUE(*ended);
    EXPECT_THAT(rig.statuses(), ElementsAre("authorizing", "connected"));  // nothing published at the end
}

// Each refused setup command makes the start fail with the command name and the refusal text
// joined by ": ".
TEST(DiscordSession, FailuresBeforeThePollLoopEndIt) {
    struct Case {
        const char* cmd;
        std::string outcome;
    };
    for (const auto& c : {Case{"SUBSCRIBE", "SUBSCRIBE: No"}, Case{"GET_VOICE_SETTINGS", "GET_VOICE_SETTINGS: No"},
                          Case{"GET_SELECTED_VOICE_CHANNEL", "GET_SELECTED_VOICE_CHANNEL: No"}}) {
        SCOPED_TRACE(c.cmd);
        DiscordRig rig;
        rig.save_token({std::string(STREAMKIT_CLIENT_ID), "a", "", kNow});
        rig.server.refuse(c.cmd, "No");
        auto session = rig.session();
        Status done = start_rpc_session(*session);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), c.outcome);
    }
    // Only the notification subscription may fail: one line, and the session goes on.
    DiscordRig rig;
    rig.save_token({std::string(STREAMKIT_CLIENT_ID), "a", "", kNow});
    // Every SUBSCRIBE except NOTIFICATION_CREATE is answered by echoing its evt, so only the
    // notification subscription fails.
    rig.server.on("SUBSCRIBE", [](const SortedJson& r) {
        if (r.value("evt", "") == "NOTIFICATION_CREATE") return tavrel::test::FakeReply{nullptr, "Missing scope"};
        return tavrel::test::FakeReply{{{"evt", r.value("evt", "")}}};
    });
    auto session = rig.session();
    // Captures stderr to check that the failure costs exactly one warning line.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_rpc_session(*session));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tavrel] discord notifications unavailable: SUBSCRIBE: Missing scope\n");
    EXPECT_EQ(rig.control->state().status, "connected");
}

// Starts each test from a connected session on a saved StreamKit token, with channel 555 and its
// two members already published.
class ConnectedSession : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.save_token({std::string(STREAMKIT_CLIENT_ID), "a", "", kNow});
        session_ = rig_.session();
        ASSERT_TRUE(session_);
        ASSERT_TRUE(start_rpc_session(*session_));
        // Twelve commands (nonces 1 to 12) went out during the start; recording the count lets
        // new_commands show only what later polls sent, starting at nonce 13.
        sent_before_ = rig_.server.commands().size();
    }
    // One poll, which must not end the session; answers the published state.
    DiscordState poll() {
        auto ended = poll_rpc_session(*session_);
        // On an unexpected end the failure message carries the error text, if there is one.
        EXPECT_EQ(ended, std::nullopt) << (ended && !*ended ? ended->error() : "");
        return rig_.control->state();
    }
    // Renders each member as its id plus the flags that are set, in channel order, so ElementsAre
    // checks order and flags together; no channel gives an empty list.
    std::vector<std::string> members(const DiscordState& s) {
        std::vector<std::string> out;
        if (!s.channel) return out;
        for (const auto& m : s.channel->members)
            out.push_back(m.id + (m.speaking ? " speaking" : "") + (m.muted ? " muted" : "") +
                          (m.deafened ? " deafened" : ""));
        return out;
    }
    std::vector<std::string> new_commands() {
        auto all = rig_.server.commands();
        return {all.begin() + static_cast<long>(sent_before_), all.end()};
    }

    DiscordRig rig_;
    std::unique_ptr<RpcSession> session_;
    size_t sent_before_ = 0;
};

// The update carries only deaf, and 46137344, muted at the start, is expected deafened and no
// longer muted; the created member 3 is appended after the existing two.
TEST_F(ConnectedSession, VoiceEventsChangeTheMembers) {
    auto& s = rig_.server;
    s.push_event("VOICE_STATE_UPDATE", {{"user", {{"id", "46137344"}}}, {"voice_state", {{"deaf", true}}}});
    s.push_event("VOICE_STATE_CREATE", {{"user", {{"id", "3"}, {"username", "new"}}}});
    s.push_event("SPEAKING_START", {{"user_id", "100"}});
    // With no user_id the speaking mark goes to the empty id, which matches no member.
    s.push_event("SPEAKING_START", {{"channel_id", "555"}});  // no user: the empty id
    EXPECT_THAT(members(poll()), ElementsAre("100 speaking", "46137344 deafened", "3"));

    s.push_event("VOICE_STATE_DELETE", {{"user_id", "100"}});
    s.push_event("SPEAKING_STOP", {{"user_id", "3"}});
    // An empty body and broken JSON are expected to be skipped without ending the session.
    s.push_raw(1, "");
    s.push_raw(1, "[not json");
    s.push_raw(5, R"({"evt":"SPEAKING_START","data":{"user_id":"3"}})");  // an odd opcode reads as 1
    // An unknown event name changes nothing.
    s.push_event("SOMETHING_NEW", {{"user_id", "46137344"}});
    auto state = poll();
    EXPECT_THAT(members(state), ElementsAre("46137344 deafened", "3 speaking"));
    // The speaking set keeps "" and "3"; the delete removed 100 from it along with the member.
    EXPECT_EQ(session_->speaking, (std::set<std::string>{"", "3"}));
    // Speaking again after the delete: the member is gone, so nobody shows it.
    s.push_event("SPEAKING_START", {{"user_id", "100"}});
    EXPECT_THAT(members(poll()), ElementsAre("46137344 deafened", "3 speaking"));
}

// A peer that invents members by the thousand: each pass reads a bounded share and publishes
// once, and the members stop at the cap while the ones there still change.
TEST_F(ConnectedSession, AFloodOfNewMembersIsReadInBoundedPassesUpToTheCap) {
    auto& s = rig_.server;
    const size_t flood = VoiceStates::max_members + 1000;
    // From a thread of its own: the socket holds only a few hundred frames until they are read.
    std::atomic<bool> pushed{false};
    std::thread pusher([&] {
        for (size_t i = 0; i < flood; ++i) s.push_event("VOICE_STATE_CREATE", {{"user", {{"id", "u" + std::to_string(i)}}}});
        pushed = true;
    });
    // The count starts at the two members the channel had when it connected.
    size_t shown = 2;  // the channel's own two
    for (;;) {
        // pushed is read before the poll, so the loop only ends once every push had finished and
        // the poll after it left no bytes waiting.
        const bool last = pushed.load();
        const size_t published = rig_.statuses().size();
        const size_t now = members(poll()).size();
        // Each pass may add at most FRAMES_PER_PASS members, however many frames are queued.
        EXPECT_LE(now, shown + FRAMES_PER_PASS);
        // And each pass publishes at most one status.
        EXPECT_LE(rig_.statuses().size(), published + 1);
        shown = now;
        auto waiting = session_->pipe.handle->bytes_available();
        ASSERT_TRUE(waiting);
        if (last && *waiting == 0) break;
    }
    pusher.join();
    // The flood stops exactly at the cap.
    EXPECT_EQ(shown, VoiceStates::max_members);

    // At the cap an update to an existing member still applies; deleting 100 frees one slot,
    // "late" takes it and "later" is dropped, so 46137344 moves to the front.
    s.push_event("VOICE_STATE_UPDATE", {{"user", {{"id", "u0"}}}, {"voice_state", {{"deaf", true}}}});
    s.push_event("VOICE_STATE_DELETE", {{"user_id", "100"}});
    s.push_event("VOICE_STATE_CREATE", {{"user", {{"id", "late"}}}});  // the delete made room
    s.push_event("VOICE_STATE_CREATE", {{"user", {{"id", "later"}}}});
    const auto now = members(poll());
    ASSERT_EQ(now.size(), VoiceStates::max_members);
    EXPECT_EQ(now[0], "46137344 muted");
    EXPECT_EQ(now[1], "u0 deafened");
    EXPECT_EQ(now.back(), "late");
}

TEST_F(ConnectedSession, VoiceSettingsFollowDiscordsEventsAndChangesArePublishedOnce) {
    // "yes" is not a boolean, so deaf is expected to read as false while mute becomes true.
    rig_.server.push_event("VOICE_SETTINGS_UPDATE", {{"mute", true}, {"deaf", "yes"}});
    auto state = poll();
    EXPECT_TRUE(state.selfMute);
    EXPECT_FALSE(state.selfDeaf);
    for (int i = 0; i < 3; ++i) poll();
    // Two statuses: the connected state from the start and the mute change.
    EXPECT_EQ(rig_.statuses().size(), 2u);  // the first connected state and the mute, nothing for idle polls
}

TEST_F(ConnectedSession, NotificationsGoStraightToThePage) {
    // The title of 5 is not a string and comes out empty, the javascript: icon URL comes out
    // empty, an https icon URL on the CDN host is kept, and every missing field is sent as an
    // empty string.
    rig_.server.push_event("NOTIFICATION_CREATE", {{"title", "Ann"}, {"body", "hi"}, {"channel_id", "9"}});
    rig_.server.push_event("NOTIFICATION_CREATE",
                           {{"title", 5}, {"icon_url", "javascript:alert(1)"}, {"message", {{"id", "1"}}}});
    rig_.server.push_event("NOTIFICATION_CREATE", {{"icon_url", "https://cdn.discordapp.com/x.png"}});
    poll();
    EXPECT_THAT(rig_.sent_named("discord-notification"),
                ElementsAre(R"({"body":"hi","channelId":"9","iconUrl":"","title":"Ann"})",
                            R"({"body":"","channelId":"","iconUrl":"","title":""})",
                            R"({"body":"","channelId":"","iconUrl":"https://cdn.discordapp.com/x.png","title":""})"));
}

// Selecting channel 888 unsubscribes the five channel events of 555, reads the channel again and
// subscribes the five for 888: eleven commands, nonces 13 to 23; with no guild_id there is no
// GET_GUILD, so guildName stays empty.
TEST_F(ConnectedSession, AChannelChangeResubscribes) {
    rig_.server.set_channel({{"id", "888"}, {"voice_states", {{{"user", {{"id", "100"}}}}}}});
    rig_.server.push_event("SPEAKING_START", {{"user_id", "100"}});
    rig_.server.push_event("VOICE_CHANNEL_SELECT", {{"channel_id", "888"}});
    auto state = poll();
    EXPECT_THAT(new_commands(),
                ElementsAreArray(numbered({"UNSUBSCRIBE VOICE_STATE_CREATE", "UNSUBSCRIBE VOICE_STATE_UPDATE",
                                           "UNSUBSCRIBE VOICE_STATE_DELETE", "UNSUBSCRIBE SPEAKING_START",
                                           "UNSUBSCRIBE SPEAKING_STOP", "GET_SELECTED_VOICE_CHANNEL",
                                           "SUBSCRIBE VOICE_STATE_CREATE", "SUBSCRIBE VOICE_STATE_UPDATE",
                                           "SUBSCRIBE VOICE_STATE_DELETE", "SUBSCRIBE SPEAKING_START",
                                           "SUBSCRIBE SPEAKING_STOP"},
                                          13)));
    ASSERT_TRUE(state.channel);
    EXPECT_EQ(state.channel->id, "888");
    EXPECT_EQ(state.channel->name, "Voice channel");  // no name given
    EXPECT_EQ(state.channel->guildName, std::nullopt);
    EXPECT_THAT(members(state), ElementsAre("100"));  // the old speaking mark is gone

    // The default name follows the language; an empty name is a name.
    rig_.tr = true;
    rig_.server.set_channel({{"id", "999"}});
    rig_.server.push_event("VOICE_CHANNEL_SELECT", {{"channel_id", "999"}});
    EXPECT_EQ(poll().channel->name, "Ses kanalı");
    rig_.server.set_channel({{"id", "998"}, {"name", ""}});
    rig_.server.push_event("VOICE_CHANNEL_SELECT", {{"channel_id", "998"}});
    EXPECT_EQ(poll().channel->name, "");

    // In no channel now: nothing is subscribed.
    rig_.server.set_channel(nullptr);
    rig_.server.push_event("VOICE_CHANNEL_SELECT", {{"channel_id", nullptr}});
    EXPECT_EQ(poll().channel, std::nullopt);
    EXPECT_EQ(new_commands().back(), "GET_SELECTED_VOICE_CHANNEL #51");
}

// Four commands are queued before one poll: the first Mute sends true, the fake's settings update
// arrives before the second, so that one sends false.
TEST_F(ConnectedSession, VoiceCommandsSendWhatTheStateSaysAtTheTime) {
    for (auto c : {DiscordCommand::Mute, DiscordCommand::Mute, DiscordCommand::Deaf, DiscordCommand::Leave})
        ASSERT_TRUE(rig_.sender->send(c));
    auto state = poll();
    std::vector<std::string> bodies;
    for (const auto& f : rig_.server.received()) bodies.push_back(f.body);
    // received() also holds the handshake frame, which commands() does not count, hence the extra
    // one.
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<long>(sent_before_) + 1);  // + the handshake
    EXPECT_THAT(bodies,
                ElementsAre(R"({"args":{"mute":true},"cmd":"SET_VOICE_SETTINGS","nonce":"13"})",
                            // Discord's update of the first arrived while it waited: the toggle goes back.
                            R"({"args":{"mute":false},"cmd":"SET_VOICE_SETTINGS","nonce":"14"})",
                            R"({"args":{"deaf":true},"cmd":"SET_VOICE_SETTINGS","nonce":"15"})",
                            R"({"args":{"channel_id":null,"force":true},"cmd":"SELECT_VOICE_CHANNEL","nonce":"16"})",
                            // Leaving made Discord report no channel, and the poll read it again.
                            R"({"args":{"channel_id":"555"},"cmd":"UNSUBSCRIBE","evt":"VOICE_STATE_CREATE","nonce":"17"})",
                            R"({"args":{"channel_id":"555"},"cmd":"UNSUBSCRIBE","evt":"VOICE_STATE_UPDATE","nonce":"18"})",
                            R"({"args":{"channel_id":"555"},"cmd":"UNSUBSCRIBE","evt":"VOICE_STATE_DELETE","nonce":"19"})",
                            R"({"args":{"channel_id":"555"},"cmd":"UNSUBSCRIBE","evt":"SPEAKING_START","nonce":"20"})",
                            R"({"args":{"channel_id":"555"},"cmd":"UNSUBSCRIBE","evt":"SPEAKING_STOP","nonce":"21"})",
                            R"({"args":{},"cmd":"GET_SELECTED_VOICE_CHANNEL","nonce":"22"})"));
    EXPECT_FALSE(state.selfMute);
    EXPECT_TRUE(state.selfDeaf);
    EXPECT_EQ(state.channel, std::nullopt);
    // Controls stay available, since no command was refused.
    EXPECT_TRUE(state.canControl);
}

// A refusal of a voice command is logged once, and canControl drops to false while the session
// stays connected.
TEST_F(ConnectedSession, ARefusedCommandTakesTheControlsAwayButNotTheSession) {
    rig_.server.refuse("SET_VOICE_SETTINGS", "Not authenticated or invalid scope");
    ASSERT_TRUE(rig_.sender->send(DiscordCommand::Deaf));
    testing::internal::CaptureStderr();
    auto state = poll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[tavrel] discord command refused: SET_VOICE_SETTINGS: Not authenticated or invalid scope\n");
    EXPECT_FALSE(state.canControl);
    EXPECT_EQ(state.status, "connected");
    EXPECT_FALSE(poll().canControl);  // for the rest of the session
}

// Each way the peer can end the session has to make the poll return an error with the text of its
// row.
TEST_F(ConnectedSession, EndsWhenDiscordCloses) {
    struct Case {
        const char* name;
        std::function<void(tavrel::test::FakeDiscordServer&)> act;
        bool tr;
        std::string outcome;
    };
    // Each case on a session of its own.
    const std::vector<Case> cases = {
        {"close frame", [](auto& s) { s.send_close({{"message", "Bye"}}); }, false, "Discord closed the connection"},
        {"close frame, Turkish", [](auto& s) { s.send_close({{"code", 1}}); }, true, "Discord bağlantıyı kapattı"},
        {"gone", [](auto& s) { s.drop_connection(); }, false, tavrel::test::broken_pipe_text()},
        {"oversized frame", [](auto& s) { s.push_header(1, 0x7FFFFFFF); }, false,
         "Discord sent a frame of 2147483647 bytes, more than the 4194304 we read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscordRig rig;
        rig.save_token({std::string(STREAMKIT_CLIENT_ID), "a", "", kNow});
        auto session = rig.session();
        ASSERT_TRUE(start_rpc_session(*session));
        // Set after the start, so only the closing error text depends on it.
        rig.tr = c.tr;
        c.act(rig.server);
        // Waits until the fake has really dropped the connection, so the poll reads the broken
        // pipe rather than racing it.
        if (std::string(c.name) == "gone") {
            ASSERT_TRUE(rig.server.wait_for_disconnect());
        }
        auto ended = poll_rpc_session(*session);
        ASSERT_TRUE(ended);
        // A value that is not a success means the session ended with an error.
        ASSERT_FALSE(*ended);
        EXPECT_EQ(ended->error(), c.outcome);
    }
}

}  // namespace
}  // namespace tavrel::discord
