#include "notifications/notification_mirror.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_notifications.hpp"

namespace tavrel::notifications {
namespace {

using namespace std::chrono_literals;
using platform::AccessStatus;
using platform::ImageStream;
using platform::sim::SimNotifications;
using platform::sim::SimToast;
using Texts = std::vector<std::optional<std::string>>;

SimToast toast(uint32_t id, std::string app = "Mail", Texts texts = {"Ada", "hello"}) {
    SimToast t;
    t.id = id;
    t.app = std::move(app);
    t.texts = std::move(texts);
    t.logo = ImageStream{{1, 2, 3}, std::string("image/png")};
    return t;
}

// The mirror over a simulated listener; its log lines and events land in one timeline, as
// "line ..." and "event {json}".
class Mirror : public ::testing::Test {
protected:
    std::shared_ptr<SimNotifications> sim = std::make_shared<SimNotifications>();
    NotificationAccess access;
    ManualClock clock;
    std::optional<SortedJson> windows_switch;
    std::vector<std::string> timeline;
    NotificationMirror mirror{sim, access,
                              [this](std::string_view p) -> std::optional<SortedJson> {
                                  if (p == kSwitch) return windows_switch;
                                  return std::nullopt;
                              },
                              [this](std::string_view e, const Json& payload) {
                                  timeline.push_back("event " + std::string(e) + " " + payload.dump());
                              },
                              clock, [this](std::string_view line) { timeline.push_back("line " + std::string(line)); }};

    // Runs one tick and answers what it added to the timeline.
    std::vector<std::string> tick() {
        timeline.clear();
        mirror.tick();
        return timeline;
    }
    static std::string sent(const std::string& app, const std::string& title, const std::string& body,
                            const char* icon = "\"data:image/png;base64,AQID\"") {
        return "event windows-notification {\"app\":" + Json(app).dump() + ",\"title\":" + Json(title).dump() +
               ",\"body\":" + Json(body).dump() + ",\"iconUrl\":" + icon + "}";
    }
};

TEST_F(Mirror, TheFirstReadSeedsThenNewToastsAreSentInTheListenersOrderEachAfterItsLine) {
    std::vector<SimToast> at_start;
    for (uint32_t id = 1; id <= 10; ++id) at_start.push_back(toast(id));
    sim->set_toasts(at_start);

    EXPECT_EQ(access.get(), "");
    EXPECT_EQ(tick(), std::vector<std::string>{"line notifications: access allowed"});
    EXPECT_EQ(access.get(), "allowed");
    EXPECT_EQ(clock.monotonic(), 800ms);

    sim->add_toast(toast(40, "Chat", {"Bo", "first"}));
    sim->add_toast(toast(12, "Chat", {"Bo", "second"}));
    EXPECT_EQ(tick(), (std::vector<std::string>{
                          "line notification #Ok(40) parsed=true", sent("Chat", "Bo", "first"),
                          "line notification #Ok(12) parsed=true", sent("Chat", "Bo", "second")}));
    // Sent once: the next read lists them again and sends nothing, nor does a dismissed one.
    EXPECT_EQ(tick(), std::vector<std::string>{});
    sim->set_toasts({toast(12, "Chat")});
    EXPECT_EQ(tick(), std::vector<std::string>{});
    EXPECT_EQ(mirror.ticks(), 4u);
    EXPECT_EQ(clock.monotonic(), 3200ms);
}

TEST_F(Mirror, ASeedOfNothingIsAnEmptySetSoTheNextToastIsSent) {
    EXPECT_EQ(tick().size(), 1u);  // the access line
    sim->add_toast(toast(1));
    EXPECT_EQ(tick(), (std::vector<std::string>{"line notification #Ok(1) parsed=true", sent("Mail", "Ada", "hello")}));
}

TEST(ParseToast, TitleIsTheFirstKeptTextAndTheBodyJoinsTheRest) {
    struct Case {
        const char* name;
        SimToast toast;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    auto with = [](Texts texts, std::optional<std::string> app = "Mail") {
        SimToast t = toast(1, "", std::move(texts));
        t.app = std::move(app);
        return t;
    };
    SimToast no_binding = with({});
    no_binding.texts.reset();
    const std::vector<Case> cases = {
        {"a sender, a blank, two lines", with({"Ada", "  ", "l1", "l2"}), {{"Ada", "l1 \u00b7 l2"}}},
        {"one text", with({"Ada"}), {{"Ada", ""}}},
        {"no texts: the app is the title", with({}), {{"Mail", ""}}},
        {"only blanks count as none", with({"", " \t\n", "\u00a0\u3000"}), {{"Mail", ""}}},
        {"an unreadable element is skipped", with({std::nullopt, "Ada", std::nullopt, "x"}), {{"Ada", "x"}}},
        {"kept texts are not trimmed", with({" Ada ", "\u00a0x"}), {{" Ada ", "\u00a0x"}}},
        {"no generic binding", no_binding, std::nullopt},
        {"no application information", with({"Ada"}, std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) {
        auto sim = std::make_shared<SimNotifications>();
        sim->set_toasts({c.toast});
        auto listed = sim->toasts();
        ASSERT_TRUE(listed);
        auto notice = parse_toast(*listed->front());
        ASSERT_EQ(notice.has_value(), c.expected.has_value()) << c.name;
        if (!notice) continue;
        EXPECT_EQ(notice->title, c.expected->first) << c.name;
        EXPECT_EQ(notice->body, c.expected->second) << c.name;
        EXPECT_EQ(notice->app, "Mail") << c.name;
        EXPECT_FALSE(notice->icon_url) << c.name;
    }
}

TEST_F(Mirror, AToastThatCannotBeParsedIsLoggedNotSentAndNeverRetried) {
    (void)tick();
    SimToast broken = toast(7);
    broken.texts.reset();
    SimToast twice = toast(8);
    twice.id_reads = 1;  // the second read, for the line, fails
    sim->set_toasts({broken, twice});
    EXPECT_EQ(tick(), (std::vector<std::string>{"line notification #Ok(7) parsed=false",
                                                "line notification #Err(the id cannot be read) parsed=true",
                                                sent("Mail", "Ada", "hello")}));
    // The toast without a readable id any more is left out of the set, not sent again: it is
    // not among the readable ones either.
    EXPECT_EQ(tick(), std::vector<std::string>{});
}

TEST_F(Mirror, OffSaysOffOnEveryTickAndTheFirstTickBackOnOnlySeeds) {
    sim->set_toasts({toast(1)});
    (void)tick();
    windows_switch = false;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tick(), std::vector<std::string>{});
        EXPECT_EQ(access.get(), "off");
    }
    sim->add_toast(toast(2));  // came in while off
    // Anything but the literal false is on.
    windows_switch = "false";
    EXPECT_EQ(tick(), std::vector<std::string>{"line notifications: access allowed"});
    EXPECT_EQ(access.get(), "allowed");
    sim->add_toast(toast(3, "Mail", {"new"}));
    EXPECT_EQ(tick(), (std::vector<std::string>{"line notification #Ok(3) parsed=true", sent("Mail", "new", "")}));
    // The off ticks counted.
    EXPECT_EQ(mirror.ticks(), 6u);
}

TEST_F(Mirror, WithoutAccessItAsksEverySixthTickAndAGrantLogsOnceThenSeeds) {
    sim->set_toasts({toast(1)});
    struct Phase {
        Result<AccessStatus> status;
        const char* text;
    };
    const Phase phases[] = {{AccessStatus::denied, "denied"},
                            {AccessStatus::unspecified, "unspecified"},
                            {error("broken"), "denied"}};
    std::vector<uint64_t> asked_on;
    for (const auto& phase : phases) {
        sim->set_access(phase.status);
        for (int i = 0; i < 5; ++i) {
            const int before = sim->access_requests();
            EXPECT_EQ(tick(), std::vector<std::string>{});
            EXPECT_EQ(access.get(), phase.text);
            if (sim->access_requests() > before) asked_on.push_back(mirror.ticks());
        }
    }
    EXPECT_EQ(asked_on, (std::vector<uint64_t>{1, 7, 13}));

    sim->set_access(AccessStatus::allowed);
    EXPECT_EQ(tick(), std::vector<std::string>{"line notifications: access allowed"});  // seeds: toast 1 stays unsent
    EXPECT_EQ(tick(), std::vector<std::string>{});
    EXPECT_EQ(access.get(), "allowed");

    // Access lost and back: asked for again, and the toast that came meanwhile is not replayed.
    sim->set_access(AccessStatus::denied);
    (void)tick();
    sim->add_toast(toast(2));
    sim->set_access(AccessStatus::allowed);
    EXPECT_EQ(tick(), std::vector<std::string>{"line notifications: access allowed"});
    EXPECT_EQ(tick(), std::vector<std::string>{});
}

TEST_F(Mirror, AFailedReadIsLoggedEveryFiftiethTickAndKeepsTheSet) {
    sim->set_toasts({toast(1)});
    (void)tick();  // seeds {1}
    sim->fail_toasts("the listener is busy");
    std::vector<uint64_t> logged_on;
    for (int i = 0; i < 100; ++i) {
        auto lines = tick();
        if (!lines.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{"line notifications: read failed: the listener is busy"});
            logged_on.push_back(mirror.ticks());
        }
    }
    EXPECT_EQ(logged_on, (std::vector<uint64_t>{51, 101}));
    EXPECT_EQ(access.get(), "allowed");

    // Reading again: the old toast is not replayed, the one that came meanwhile is sent.
    sim->add_toast(toast(2, "Mail", {"late"}));
    sim->fail_toasts(std::nullopt);
    EXPECT_EQ(tick(), (std::vector<std::string>{"line notification #Ok(2) parsed=true", sent("Mail", "late", "")}));
}

TEST_F(Mirror, IconsAreReadOncePerApplicationNameFailuresIncluded) {
    (void)tick();
    SimToast jpeg = toast(1, "Mail");
    jpeg.logo = ImageStream{{0xff, 0xd8}, std::string("image/jpeg")};
    SimToast other_mail = toast(2, "Mail");  // another app by the same name
    other_mail.logo = ImageStream{{9}, std::string("image/gif")};
    SimToast broken = toast(3, "Chat");
    broken.logo.reset();
    SimToast fixed = toast(4, "Chat");
    SimToast untyped = toast(5, "Game");
    untyped.logo = ImageStream{{1, 2, 3}, std::nullopt};
    SimToast empty_type = toast(6, "Tool");
    empty_type.logo = ImageStream{{1, 2, 3}, std::string()};
    sim->set_toasts({jpeg, other_mail, broken, fixed, untyped, empty_type});

    std::vector<std::string> icons;
    for (const auto& entry : tick())
        if (entry.starts_with("event ")) icons.push_back(Json::parse(entry.substr(entry.find('{')))["iconUrl"].dump());
    EXPECT_EQ(icons, (std::vector<std::string>{"\"data:image/jpeg;base64,/9g=\"", "\"data:image/jpeg;base64,/9g=\"",
                                               "null", "null", "\"data:image/png;base64,AQID\"",
                                               "\"data:image/png;base64,AQID\""}));
    EXPECT_EQ(sim->logo_reads(), (std::map<std::string, int>{{"Chat", 1}, {"Game", 1}, {"Mail", 1}, {"Tool", 1}}));
}

// Notifications from ever new application names: the icons of the least recently used names
// go past the cap and are read again when they come back; a name used lately stays.
TEST_F(Mirror, TheIconCacheKeepsTheRecentlyUsedApplications) {
    (void)tick();
    uint32_t id = 0;
    const auto from = [&](std::vector<std::string> apps) {
        for (auto& app : apps) sim->add_toast(toast(++id, std::move(app)));
        (void)tick();
    };
    from({"Dropped", "Kept"});
    std::vector<std::string> others;
    for (size_t i = 0; i + 2 < icon_cache_apps; ++i) others.push_back("App " + std::to_string(i));
    from(others);                // the cache is full
    from({"Kept"});              // used again: the most recent
    from({"One more", "Dropped", "Kept"});
    const auto reads = sim->logo_reads();
    EXPECT_EQ(reads.at("Dropped"), 2);
    EXPECT_EQ(reads.at("Kept"), 1);
    EXPECT_EQ(reads.at("One more"), 1);
}

TEST(NotificationsThread, AListenerThatCannotBeObtainedEndsTheThreadWithErrorAndNoLine) {
    auto sim = std::make_shared<SimNotifications>();
    sim->fail_current("no listener");
    auto access = std::make_shared<NotificationAccess>();
    ManualClock clock;
    std::vector<std::string> lines;
    testing::internal::CaptureStderr();
    notifications_thread(
        sim, access, [](std::string_view) { return std::optional<SortedJson>(); },
        [&](std::string_view e, const Json&) { lines.push_back(std::string(e)); }, clock,
        [&](std::string_view line) { lines.push_back(std::string(line)); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(access->get(), "error");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(clock.monotonic(), 0ms);
}

}  // namespace
}  // namespace tavrel::notifications
