/*
 * Tests the command dispatcher through a CommandRig, which builds an app in a chosen launch mode
 * and sends a named request with JSON or bytes arguments. outcome turns each optional reply into a
 * short text that the tables compare against. The first table pins exact error wording for unknown
 * names, bad argument shapes and state that is absent in a mode. Later tests follow side effects:
 * commands drained from the media and volume channels, hit regions kept in app state, launcher
 * requests, install steps sent as events and store contents. Some tests build a dispatcher
 * straight from a CommandEnv with their own hooks, to read stderr at exit or to hold task commands
 * on a gate.
 */
#include "app/command_dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_args.hpp"
#include "discord/discord_state.hpp"
#include "limits/limits_record.hpp"
#include "platform/os_error.hpp"
#include "program/flags.hpp"
#include "support/command_rig.hpp"
#include "tavrel_build_settings.hpp"

namespace tavrel::lib {
namespace {

using test::CommandRig;
using test::drain;

// What a request comes to: "?" the table does not know it; "= json" resolved with that JSON
// text; "! text" rejected with exactly that text; "!~ text" rejected with a text starting so.
std::string outcome(const std::optional<Result<std::string>>& answer) {
    // An empty optional means the dispatcher did not take the name at all, which is kept apart
    // from an error reply.
    if (!answer) return "?";
    // Values arrive as JSON text, so a resolved null reads "= null" and a string keeps its quotes,
    // as in = "".
    if (answer->ok()) return "= " + answer->value();
    return "! " + answer->error();
}

bool matches(const std::string& got, const std::string& want) {
    // Only the "!~ " form matches by prefix: the three marker characters are dropped and "! " is
    // put in front, so "!~ abc" accepts "! abcdef". Every other want must equal the whole text.
    if (want.starts_with("!~ ")) return got.starts_with("! " + want.substr(3));
    return got == want;
}

// The shared start of the rows where a command's required state is absent; each row appends the
// field and command, such as "`ctl` on command `get_discord`".
const std::string kStateText = "!~ state not managed for field ";

// One row per request, each with its launch mode, name, arguments and expected outcome in the form
// outcome produces.
TEST(CommandDispatcher, AnswersEveryRequestAsTheTableSays) {
    struct Case {
        LaunchMode mode;
        std::string name;
        Json args;
        std::string want;
    };
    const auto App = LaunchMode::App;
    const auto Setup = LaunchMode::Setup;
    // The settings document the rig's store starts with, which every get_settings row expects back
    // unchanged.
    const std::string settings = R"(= {"general":{"language":"en"}})";
    const Case cases[] = {
        // Names match whole, byte for byte; the unbuilt rows are as unknown as any other name.
        {App, "get_settings", Json::object(), settings},
        {App, "Get_settings", Json::object(), "?"},
        {App, "get_settings ", Json::object(), "?"},
        {App, "getsettings", Json::object(), "?"},
        {App, "", Json::object(), "?"},
        {App, "Install", Json::object(), "?"},
        {App, "get_changelog", Json::object(), "= []"},
        {App, "get_changelog", Json::array({1}), "= []"},
        {Setup, "check_update", Json::object(), "= null"},
        // Commands without arguments ignore whatever is sent.
        {App, "get_settings", Json::array({1, 2}), settings},
        {App, "take_pending_settings", Json("text"), "= false"},
        {App, "list_monitors", Json::array(), R"(= [{"id":"HEADLESS-1","width":1920,"height":1080,"primary":true}])"},
        // Value arguments: missing, of the wrong type, or not an object at all.
        {App, "set_settings", Json::object(),
         "! invalid args `value` for command `set_settings`: command set_settings missing required key value"},
        {App, "set_settings", Json::array({1}),
         "! invalid args `value` for command `set_settings`: command set_settings missing required key value"},
        {App, "open_link", Json::object(),
         "! invalid args `target` for command `open_link`: command open_link missing required key target"},
        {App, "open_link", Json{{"target", 3}},
         "! invalid args `target` for command `open_link`: invalid type: number, expected a string"},
        {App, "open_link", Json{{"target", "Site"}}, "= null"},
        {App, "set_volume", Json{{"level", "0.5"}},
         "! invalid args `level` for command `set_volume`: invalid type: string, expected a number"},
        {App, "set_volume", Json{{"level", 0.5}, {"other", true}}, "= null"},
        {App, "media_command", Json::object(),
         "! invalid args `action` for command `media_command`: command media_command missing required key action"},
        {App, "media_command", Json{{"action", 5}},
         "! invalid args `action` for command `media_command`: invalid type: number, expected a string"},
        {App, "media_command", Json{{"action", "seek"}, {"positionMs", "x"}},
         "!~ invalid args `positionMs` for command `media_command`: invalid type: string"},
        {App, "media_command", Json{{"action", "seek"}, {"positionMs", nullptr}}, "= null"},
        {App, "get_limits", Json::object(), "= " + limits::get_limits(limits::LimitsState{}).dump()},
        {App, "discord_command", Json{{"action", "MUTE"}}, "= null"},
        {App, "discord_command", Json{{"action", nullptr}},
         "! invalid args `action` for command `discord_command`: invalid type: null, expected a string"},
        {App, "get_discord", Json::object(),
         R"(= {"status":"","error":null,"channel":null,"selfMute":false,"selfDeaf":false,"canControl":false})"},
        // The notification mirror's state reads "" until its first tick.
        {App, "notification_access", Json::object(), R"(= "")"},
        {App, "set_hit_region", Json{{"rect", Json::array({1, 2, 3})}},
         "! invalid args `rect` for command `set_hit_region`: invalid length 3, expected struct Rect with 4 elements"},
        // Outside App mode the App-only states are missing: the state text comes first.
        {Setup, "media_command", Json::object(),
         kStateText + "`state` on command `media_command`"},
        {Setup, "discord_command", Json{{"action", 5}}, kStateText + "`ctl` on command `discord_command`"},
        {Setup, "get_discord", Json::object(), kStateText + "`ctl` on command `get_discord`"},
        {Setup, "get_limits", Json::object(), kStateText + "`state` on command `get_limits`"},
        {Setup, "notification_access", Json::object(), kStateText + "`state` on command `notification_access`"},
        {Setup, "set_volume", Json{{"level", 0.5}}, "= null"},
        {Setup, "get_settings", Json::object(), settings},
        {LaunchMode::Uninstall, "take_pending_settings", Json::object(), "= false"},
        // The installer's arguments, in their order: the settings state, then the values.
        {Setup, "install", Json::object(),
         "! invalid args `autostart` for command `install`: command install missing required key autostart"},
        {Setup, "install", Json{{"autostart", "yes"}, {"choices", Json::array()}},
         "! invalid args `autostart` for command `install`: invalid type: string, expected a boolean"},
        {Setup, "install", Json{{"autostart", true}},
         "! invalid args `choices` for command `install`: command install missing required key choices"},
        {Setup, "install", Json{{"autostart", true}, {"choices", Json::object()}},
         "! invalid args `choices` for command `install`: invalid type: object, expected a sequence"},
        {Setup, "install", Json{{"autostart", true}, {"choices", Json::array({"/a"})}},
         "! invalid args `choices` for command `install`: invalid type: string, expected a tuple of size 2"},
        {Setup, "install", Json{{"autostart", true}, {"choices", Json::array({Json::array({"/a"})})}},
         "! invalid args `choices` for command `install`: invalid length 1, expected a tuple of size 2"},
        {Setup, "install", Json{{"autostart", true}, {"choices", Json::array({Json::array({5, true})})}},
         "! invalid args `choices` for command `install`: invalid type: number, expected a string"},
        {Setup, "uninstall", Json{{"keepSettings", 1}},
         "! invalid args `keepSettings` for command `uninstall`: invalid type: number, expected a boolean"},
        {Setup, "uninstall", Json::array(),
         "! invalid args `keepSettings` for command `uninstall`: command uninstall missing required key keepSettings"},
        {Setup, "launch_installed", Json{{"ignored", true}},
         "! " + platform::os_error_text(ENOENT)},
    };
    // A fresh rig per row keeps one request's effects, such as a consumed pending flag or a stored
    // region, from changing a later row's answer.
    for (const auto& c : cases) {
        CommandRig rig(c.mode);
        const std::string got = outcome(rig.call(c.name, c.args));
        // On failure the name, arguments and both texts are printed on separate lines so the row
        // can be found.
        EXPECT_TRUE(matches(got, c.want)) << c.name << " " << c.args.dump() << "\n  got:  " << got
                                          << "\n  want: " << c.want;
    }
}

// A bytes body is refused only by commands that read a keyed value; get_settings reads none and
// answers as usual.
TEST(CommandDispatcher, ABytesBodyFailsOnlyCommandsThatReadAValue) {
    CommandRig rig;
    const shell::Bytes body = {1, 2, 3};
    EXPECT_EQ(outcome(rig.call("set_hit_region", body)),
              "! invalid args `rect` for command `set_hit_region`: command set_hit_region expected a "
              "value for key rect but the IPC call used a bytes payload");
    EXPECT_EQ(outcome(rig.call("media_command", body)),
              "! invalid args `action` for command `media_command`: command media_command expected a "
              "value for key action but the IPC call used a bytes payload");
    EXPECT_EQ(outcome(rig.call("get_settings", body)), R"(= {"general":{"language":"en"}})");
}

// Action strings become media command tags; anything not matched exactly, such as "TOGGLE" or
// "pause", becomes Refresh. A seek with no position or a null position sends 0, and 12345 arrives
// as 12345.0.
TEST(CommandDispatcher, MediaActionsAndPositionsReachTheMediaChannel) {
    using Tag = media::MediaCommand::Tag;
    struct Case {
        Json args;
        media::MediaCommand sent;
    };
    const Case cases[] = {
        {Json{{"action", "seek"}}, {Tag::Seek, 0}},
        {Json{{"action", "seek"}, {"positionMs", nullptr}}, {Tag::Seek, 0}},
        {Json{{"action", "seek"}, {"positionMs", 12345}}, {Tag::Seek, 12345.0}},
        {Json{{"action", "toggle"}}, {Tag::TogglePlayPause, 0}},
        {Json{{"action", "next"}}, {Tag::Next, 0}},
        {Json{{"action", "previous"}}, {Tag::Previous, 0}},
        {Json{{"action", "TOGGLE"}}, {Tag::Refresh, 0}},
        {Json{{"action", "pause"}}, {Tag::Refresh, 0}},
    };
    // One rig serves all rows; drain empties the channel each time, so each row must find exactly
    // its own single command.
    CommandRig rig;
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(rig.call("media_command", c.args)), "= null") << c.args.dump();
        EXPECT_THAT(drain(*rig.media_rx), testing::ElementsAre(c.sent)) << c.args.dump();
    }
    // The media loop has ended: the command is dropped without a word.
    rig.media_rx.reset();
    EXPECT_EQ(outcome(rig.call("media_command", Json{{"action", "next"}})), "= null");
}

// discord_command_for matches lowercase names only, so "MUTE" and the unknown "join" give nullopt.
// The table's "MUTE" request still answers null, so an unmatched action is not reported as an
// error.
TEST(CommandDispatcher, DiscordActionsDecodeAndVolumeLevelsAreSent) {
    using D = discord::DiscordCommand;
    const std::pair<const char*, std::optional<D>> actions[] = {
        {"mute", D::Mute}, {"MUTE", std::nullopt}, {"deaf", D::Deaf}, {"leave", D::Leave}, {"join", std::nullopt}};
    for (const auto& [action, command] : actions) EXPECT_EQ(discord::discord_command_for(action), command) << action;

    // The island's volume queue, as the setup hook made it.
    CommandRig rig;
    // Levels outside 0 to 1 are clamped: 1.7 and 1e300 become 1.0, -3 becomes 0.0. An integer such
    // as 1 is taken as a number.
    for (Json level : {Json(0.5), Json(1.7), Json(-3), Json(1), Json(0.3), Json(1e300)})
        EXPECT_EQ(outcome(rig.call("set_volume", Json{{"level", level}})), "= null");
    using V = system::VolumeCommand;
    // The channel holds one SetLevel per request, in the order sent, each as a float.
    EXPECT_THAT(drain(*rig.volume_rx),
                testing::ElementsAre(V{V::SetLevel, 0.5f}, V{V::SetLevel, 1.0f}, V{V::SetLevel, 0.0f},
                                     V{V::SetLevel, 1.0f}, V{V::SetLevel, 0.3f}, V{V::SetLevel, 1.0f}));
}

TEST(CommandDispatcher, NotificationAccessAnswersWhatTheIslandsMirrorWrote) {
    CommandRig rig;
    EXPECT_EQ(outcome(rig.call("notification_access")), R"(= "")");
    // The mirror the setup hook started, over a listener that cannot be obtained.
    rig.notifications->fail_current("no listener");
    // The setup hook registers thread bodies by name in the rig instead of starting them, so the
    // test can run one tick on its own thread.
    auto body = rig.threads.find("notifications_thread");
    ASSERT_NE(body, rig.threads.end());
    body->second();
    // After that tick the state reads "error", and the command reports it on the next request.
    EXPECT_EQ(outcome(rig.call("notification_access")), R"(= "error")");
}

TEST(CommandDispatcher, StatesAreReadFreshOnEveryRequest) {
    CommandRig rig;
    limits::LimitsRecord record;
    record.claude_account_error = "Claude kapalı";
    // The state is changed after the rig and its dispatcher are built; a matching reply shows the
    // state is looked up on each call, not captured at build time.
    rig.app().state<limits::LimitsState>().set(record);
    limits::LimitsState expected;
    // The expected text goes through get_limits itself, so the test does not depend on how records
    // are encoded.
    expected.set(record);
    EXPECT_EQ(outcome(rig.call("get_limits")), "= " + limits::get_limits(expected).dump());
    // replace swaps the whole settings document, so the next read shows only {"n":2} and the old
    // language key is gone.
    ASSERT_TRUE(rig.store->replace(SortedJson{{"n", 2}}).ok());
    EXPECT_EQ(outcome(rig.call("get_settings")), R"(= {"n":2})");
}

TEST(CommandDispatcher, HitRegionsAreStoredInOrderAndABadRectChangesNothing) {
    CommandRig rig;
    auto& region = rig.app().state<HitRegion>();
    EXPECT_EQ(outcome(rig.call("set_hit_region", Json{{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}})),
              "= null");
    // The array form is accepted too, and this second call replaces the first region.
    EXPECT_EQ(outcome(rig.call("set_hit_region", Json{{"rect", Json::array({5, 6, 7, 8})}})), "= null");
    EXPECT_EQ(region.get(), (Rect{5, 6, 7, 8}));
    // A rejected decode leaves the stored region as it was.
    EXPECT_THAT(outcome(rig.call("set_hit_region", Json{{"rect", "wide"}})),
                testing::HasSubstr("invalid type: string, expected struct Rect"));
    EXPECT_EQ(region.get(), (Rect{5, 6, 7, 8}));
}

// Unknown keys are ignored, and "X" or "width" never stand in for x or w. Values may be negative,
// fractional or huge: the largest 64-bit unsigned value becomes the nearest double. Short arrays
// report the four expected elements, while five reports fewer elements expected. A wrong type on h
// is reported even though x is also absent.
TEST(RectDecoding, ObjectAndArrayFormsWithTheirDetails) {
    struct Case {
        Json value;
        std::optional<Rect> rect;
        std::string detail;
    };
    const Case cases[] = {
        {Json{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, Rect{1, 2, 3, 4}, ""},
        {Json{{"X", 9}, {"width", 9}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, Rect{1, 2, 3, 4}, ""},
        {Json::array({1, 2, 3, 4}), Rect{1, 2, 3, 4}, ""},
        {Json::array({-1.5, 0, -30, 0}), Rect{-1.5, 0, -30, 0}, ""},
        {Json{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}, Rect{}, ""},
        {Json{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 18446744073709551615u}}, Rect{1, 2, 3, 18446744073709551615.0}, ""},
        {Json::array({1, 2, 3}), std::nullopt, "invalid length 3, expected struct Rect with 4 elements"},
        {Json::array(), std::nullopt, "invalid length 0, expected struct Rect with 4 elements"},
        {Json::array({1, 2, 3, 4, 5}), std::nullopt, "invalid length 5, expected fewer elements in array"},
        {Json::array({1, "2", 3}), std::nullopt, "invalid type: string, expected a number"},
        {Json{{"x", 1}, {"y", 2}, {"w", 3}}, std::nullopt, "missing field `h`"},
        {Json{{"w", 3}, {"h", 4}}, std::nullopt, "missing field `x`"},
        {Json{{"h", "4"}, {"y", 2}}, std::nullopt, "invalid type: string, expected a number"},
        {Json{{"x", 1}, {"y", nullptr}, {"w", 3}, {"h", 4}}, std::nullopt, "invalid type: null, expected a number"},
        {Json("rect"), std::nullopt, "invalid type: string, expected struct Rect"},
        {Json(4), std::nullopt, "invalid type: number, expected struct Rect"},
        {Json(nullptr), std::nullopt, "invalid type: null, expected struct Rect"},
    };
    for (const auto& c : cases) {
        auto got = decode_rect(c.value);
        if (c.rect) {
            // ASSERT stops at the first row whose success differs, so the dereference below never
            // reads a failed result.
            ASSERT_TRUE(got.ok()) << c.value.dump() << ": " << got.error();
            EXPECT_EQ(*got, *c.rect) << c.value.dump();
        } else {
            ASSERT_FALSE(got.ok()) << c.value.dump();
            EXPECT_EQ(got.error(), c.detail) << c.value.dump();
        }
    }
}

// Every target answers null, but only exact "site" and "discord" reach the launcher; "Site", a
// full address and "" open nothing.
TEST(CommandDispatcher, LinksOpenOnlyTheirFixedAddresses) {
    CommandRig rig;
    for (const char* target : {"site", "discord", "Site", "https://example.com", ""})
        EXPECT_EQ(outcome(rig.call("open_link", Json{{"target", target}})), "= null") << target;
    EXPECT_EQ(outcome(rig.call("open_notification_privacy")), "= null");
    // Launcher failure is swallowed: the reply stays null and nothing reaches the page.
    rig.launcher->fail("No such file or directory (os error 2)");
    EXPECT_EQ(outcome(rig.call("open_link", Json{{"target", "site"}})), "= null") << "failures are ignored";
    // Four requests in order: site, discord, the notification privacy page, then site again, since
    // the failing launch was still asked for.
    EXPECT_THAT(rig.launcher->requests(),
                testing::ElementsAre(std::string(config::site_url), std::string(config::discord_url),
                                     "ms-settings:privacy-notifications", std::string(config::site_url)));
}

TEST(CommandDispatcher, SettingsRequestAndQuitCommands) {
    CommandRig rig;
    // PENDING_SETTINGS is a process-wide flag, reset here so earlier tests cannot leave it set.
    common::PENDING_SETTINGS = false;
    EXPECT_EQ(outcome(rig.call("open_settings")), "= null");
    // The rig's open-settings hook records "open settings", the only call expected.
    EXPECT_THAT(rig.calls(), testing::ElementsAre("open settings"));

    // Several requests before the page asks come to one true.
    common::PENDING_SETTINGS = true;
    // Raising the flag twice stays one flag: take_pending_settings reads and clears it, so true
    // comes once and false after.
    common::PENDING_SETTINGS = true;
    EXPECT_EQ(outcome(rig.call("take_pending_settings")), "= true");
    EXPECT_EQ(outcome(rig.call("take_pending_settings")), "= false");

    testing::internal::CaptureStderr();
    EXPECT_EQ(outcome(rig.call("setup_quit")), "= null");
    // An empty capture shows setup_quit answers without writing any line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "setup_quit writes no line";

    // quit_app writes its line before it asks to exit.
    std::string before_exit;
    // This rig only supplies the app; the dispatcher below comes from its own env with a custom
    // exit hook.
    CommandRig quitting(LaunchMode::App);
    lib::CommandEnv env;
    // The hook reads stderr at the moment exit is asked for, so before_exit holds exactly what was
    // written before that point.
    env.exit = [&](const shell::App&) { before_exit = testing::internal::GetCapturedStderr(); };
    auto dispatch = make_command_dispatcher(env);
    testing::internal::CaptureStderr();
    shell::Reply reply("quit_app", [](Result<std::string>) {});
    // dispatch returns true for a name it knows, whatever the command's own result.
    EXPECT_TRUE(dispatch(shell::Request{"quit_app", Json::object(), quitting.app(), reply}));
    EXPECT_EQ(before_exit, "[tavrel] quit from settings\n");
    // The reply is answered even though exit was requested in the same call.
    EXPECT_TRUE(reply.answered());
}

TEST(CommandDispatcher, TaskCommandsDoNotHoldTheReceivingThread) {
    CommandRig rig;
    // The settings request waits on a gate: the dispatcher must return before it opens.
    std::promise<void> gate;
    // A shared future lets every copy of both hooks wait on the one gate.
    auto opened = gate.get_future().share();
    lib::CommandEnv env;
    env.open_settings = [opened](const shell::App&) { opened.wait(); };
    // The launcher factory also waits, which holds open_link and open_notification_privacy back,
    // not only open_settings.
    env.launcher = [&] { opened.wait(); return rig.launcher; };
    auto dispatch = make_command_dispatcher(env);
    std::vector<std::future<Result<std::string>>> answers;
    for (const char* name : {"open_settings", "open_link", "open_notification_privacy"}) {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        answers.push_back(answer->get_future());
        // Each reply fulfils its own promise; the shared_ptr keeps the promise alive while the
        // callback is copied into the task.
        shell::Reply reply(name, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
        EXPECT_TRUE(dispatch(shell::Request{name, Json{{"target", "site"}}, rig.app(), reply}));
    }
    // No answer is ready while the gate is shut, so all three run off the calling thread; had
    // dispatch run them inline, the loop above would never have returned.
    for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.set_value();
    for (auto& a : answers) {
        // A ten-second bound turns a lost task into a failure rather than a hang.
        ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(a.get().value(), "null");
    }
}

// Wraps the number 1 in depth arrays, so depth 2 gives [[1]]. It is built in a loop with moves, so
// building needs no deep recursion.
Json nested(size_t depth) {
    Json value = 1;
    for (size_t i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(CommandDispatcher, InstallReportsItsStepsAndStoresTheChoices) {
    CommandRig rig(LaunchMode::Setup);
    std::vector<std::string> steps;
    // Each setup-step payload is kept as its dumped JSON text, so a step named stop reads "stop"
    // with quotes.
    rig.app().listen("setup-step", [&](std::string_view, const Json& payload) { steps.push_back(payload.dump()); });
    const Json args = {{"autostart", false},
                       {"choices", Json::array({Json::array({"/general/language", "tr"}),
                                                Json::array({"/modules/steam", false})})}};
    EXPECT_EQ(outcome(rig.call("install", args)), "= null");
    // The six install steps in the order they are emitted, ending with done.
    EXPECT_THAT(steps, ::testing::ElementsAre(R"("stop")", R"("copy")", R"("shortcut")", R"("register")",
                                              R"("autostart")", R"("done")"));
    // Each choice is a pointer and value pair written to the store; the autostart flag goes to
    // /general/autostart.
    EXPECT_EQ(rig.store->get("/general/language"), SortedJson("tr"));
    EXPECT_EQ(rig.store->get("/modules/steam"), SortedJson(false));
    EXPECT_EQ(rig.store->get("/general/autostart"), SortedJson(false));
    // Install puts the executable in the rig's install directory, which launch_installed later
    // looks for.
    EXPECT_TRUE(std::filesystem::exists(rig.install_dir() / "Tavrel.exe"));

    // A value nested past any sane depth is refused before anything runs or is stored.
    steps.clear();
    // Built and handed over by moves only, as the shell does with the page's parsed text.
    Json pair = Json::array({"/deep"});
    // Depth 100000 is far past what a recursive decode should follow.
    pair.push_back(nested(100000));
    Json deep = {{"autostart", true}, {"choices", Json::array()}};
    deep["choices"].push_back(std::move(pair));
    // The install is refused with the recursion limit text, blamed on the choices argument.
    EXPECT_EQ(outcome(rig.call("install", std::move(deep))),
              "! invalid args `choices` for command `install`: recursion limit exceeded");
    // No step ran and /deep was not stored, so the check happens before any install work.
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(rig.store->get("/deep"));

    // Uninstall, then the launch finds nothing to start and the process stays.
    steps.clear();
    EXPECT_EQ(outcome(rig.call("uninstall", Json{{"keepSettings", true}})), "= null");
    // Uninstall emits the install steps in a different order and has no autostart step.
    EXPECT_THAT(steps, ::testing::ElementsAre(R"("stop")", R"("register")", R"("shortcut")", R"("copy")", R"("done")"));
    // The install directory is not deleted at once; its removal is recorded as deferred.
    EXPECT_THAT(rig.calls(), ::testing::Contains("remove later " + rig.install_dir().string()));
}

TEST(CommandDispatcher, LaunchInstalledEndsThisProcessOnlyWhenTheCopyStarted) {
    CommandRig rig(LaunchMode::Setup);
    const std::string start = "start " + (rig.install_dir() / "Tavrel.exe").string() + " in " +
                              rig.install_dir().string();
    // Before the executable exists, starting fails with the ENOENT text and no exit call follows.
    EXPECT_EQ(outcome(rig.call("launch_installed")), "! " + platform::os_error_text(ENOENT));
    EXPECT_THAT(rig.calls(), ::testing::ElementsAre(start));

    // Writing the file is enough for the rig's start to succeed.
    test::write_text(rig.install_dir() / "Tavrel.exe", "installed");
    EXPECT_EQ(outcome(rig.call("launch_installed")), "= null");
    // Calls accumulate across requests: the failed start, the successful start, then exit.
    EXPECT_THAT(rig.calls(), ::testing::ElementsAre(start, start, "exit"));
}

}  // namespace
}  // namespace tavrel::lib
