// The worker's passes over the settings: the status it publishes, once per change, what it
// connects with, and what becomes of a failed session and of queued commands.

#include "discord/worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "discord/discord_rig.hpp"

namespace tavrel::discord {
namespace {

using test::DiscordRig;
using test::kNow;
using ::testing::ElementsAre;

// The module counts as on only for a JSON true, and the mode is compared case-sensitively, so
// anything but "custom" means StreamKit. Custom mode with a blank id or a secret that is not text
// stops at needs_setup without connecting; the cases that connect end at "error" because the fake
// refuses the handshake.
TEST(DiscordWorker, PublishesTheStatusTheSettingsGive) {
    struct Case {
        const char* name;
        SortedJson module;
        SortedJson mode;
        SortedJson id, secret;
        std::string status;
        int connections;
    };
    const std::vector<Case> cases = {
        {"module off", false, "streamkit", nullptr, nullptr, "off", 0},
        {"module \"true\" as a text", "true", "streamkit", nullptr, nullptr, "off", 0},
        {"module missing", nullptr, "streamkit", nullptr, nullptr, "off", 0},
        {"custom without an id", true, "custom", "  \u3000", "secret", "needs_setup", 0},
        {"custom without a secret", true, "custom", "42", 7, "needs_setup", 0},
        {"\"Custom\" is StreamKit", true, "Custom", nullptr, nullptr, "error", 1},
        {"no mode is StreamKit", true, nullptr, nullptr, nullptr, "error", 1},
        {"custom, both set", true, "custom", "42", "s", "error", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscordRig rig;
        // The fake rejects the handshake with this message, so a connecting pass ends after one
        // connection.
        rig.server.refuse_handshake({{"message", "stop here"}});
        rig.set("/modules/discord", c.module);
        rig.set("/discord/mode", c.mode);
        rig.set("/discord/clientId", c.id);
        rig.set("/discord/clientSecret", c.secret);
        auto [tx, rx] = make_channel<DiscordCommand>();
        DiscordWorker worker(rig.env(), std::move(rx));
        // Captured so the test can check that only a refused connection prints a line to standard
        // error.
        testing::internal::CaptureStderr();
        worker.pass();
        const std::string said = testing::internal::GetCapturedStderr();
        // One pass publishes exactly one status.
        EXPECT_THAT(rig.statuses(), ElementsAre(c.status));
        if (c.connections) {
            // Waited for so the connection count and the worker state are read after the session
            // has closed.
            ASSERT_TRUE(rig.server.wait_for_disconnect());
            EXPECT_EQ(said, "[tavrel] discord: Discord refused the connection: \"stop here\"\n");
            EXPECT_EQ(rig.control->state(), worker_state("error", "Discord refused the connection: \"stop here\""));
        } else {
            EXPECT_EQ(said, "");
        }
        EXPECT_EQ(rig.server.connections(), c.connections);
    }
}

TEST(DiscordWorker, ConnectsWithTheTrimmedIdAndTheStreamKitIdOtherwise) {
    for (bool custom : {true, false}) {
        DiscordRig rig;
        rig.server.refuse_handshake({{"message", "x"}});
        rig.set("/discord/mode", custom ? "custom" : "streamkit");
        rig.set("/discord/clientId", " \t42\u00a0");
        rig.set("/discord/clientSecret", " s ");
        DiscordWorker worker(rig.env(), std::move(*rig.receiver));
        testing::internal::CaptureStderr();
        worker.pass();
        (void)testing::internal::GetCapturedStderr();
        ASSERT_FALSE(rig.server.received().empty());
        // The first frame the fake receives is the handshake, whose body carries the client id and
        // version 1.
        EXPECT_EQ(rig.server.received()[0].body,
                  custom ? R"({"client_id":"42","v":1})" : R"({"client_id":"207646673902501888","v":1})");
    }
}

// A status is sent only when it differs from the last: three passes with Discord missing give one
// "no_client", and switching off adds one "off".
TEST(DiscordWorker, AStatusThatStaysTheSameIsSentOnce) {
    DiscordRig rig;
    rig.server.remove_endpoint();  // Discord is not running
    DiscordWorker worker(rig.env(), std::move(*rig.receiver));
    for (int i = 0; i < 3; ++i) worker.pass();
    EXPECT_THAT(rig.statuses(), ElementsAre("no_client"));
    rig.set("/modules/discord", false);
    worker.pass();
    worker.pass();
    EXPECT_THAT(rig.statuses(), ElementsAre("no_client", "off"));

    // Two failures with the same text in a row: one event.
    DiscordRig failing;
    failing.server.refuse_handshake({{"message", "x"}});
    DiscordWorker again(failing.env(), std::move(*failing.receiver));
    testing::internal::CaptureStderr();
    again.pass();
    // The fake waits again once it has let the first go (a named pipe has no backlog).
    ASSERT_TRUE(failing.server.wait_for_disconnect());
    again.pass();
    (void)testing::internal::GetCapturedStderr();
    // Both passes fail with the same text "x", so only one "error" is published.
    EXPECT_THAT(failing.statuses(), ElementsAre("error"));
}

// A Mute queued while the module is off is dropped when that pass ends; the next session carries
// out commands sent during it, such as Leave, but never sends SET_VOICE_SETTINGS.
TEST(DiscordWorker, CommandsWithoutASessionAreDroppedAtTheEndOfThePass) {
    DiscordRig rig;
    rig.set("/modules/discord", false);
    auto commands = std::move(*rig.receiver);
    Sender<DiscordCommand> sender = *rig.sender;
    DiscordWorker worker(rig.env(), std::move(commands));
    ASSERT_TRUE(sender.send(DiscordCommand::Mute));
    worker.pass();
    // Had it stayed, this session's first poll would carry it out.
    rig.set("/modules/discord", true);
    // A saved token for the StreamKit id, expiring at kNow, for the session to connect with.
    rig.save_token({std::string(STREAMKIT_CLIENT_ID), "a", "", kNow});
    // The pass blocks for the whole session, so it runs on another thread; get waits for it to
    // return.
    auto pass = std::async(std::launch::async, [&] { worker.pass(); });
    // GET_GUILD marks the session's first poll, by which time the queued Mute would have been sent
    // had it stayed.
    ASSERT_TRUE(rig.server.wait_for_command("GET_GUILD"));
    ASSERT_TRUE(sender.send(DiscordCommand::Leave));
    ASSERT_TRUE(rig.server.wait_for_command("SELECT_VOICE_CHANNEL"));
    // A settings change ends the session without a word: the last state stays.
    rig.set("/discord/clientSecret", " ");
    pass.get();
    // No voice-settings command at all means the dropped Mute never reached the server.
    for (const auto& c : rig.server.commands()) EXPECT_THAT(c, testing::Not(testing::StartsWith("SET_VOICE_SETTINGS")));
    EXPECT_EQ(rig.statuses().back(), "connected");
    EXPECT_EQ(rig.control->state().status, "connected");
    ASSERT_TRUE(rig.server.wait_for_disconnect());  // the pipe was closed
}

}  // namespace
}  // namespace tavrel::discord
