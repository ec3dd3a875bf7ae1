/*
 * Drives the headless desktop controls through their registry against a simulated system, checking
 * both the JSON each control answers and the refusals for arguments of the wrong type. The table
 * runs in order, so earlier cases set state that later ones read back: the empty-object call to
 * "volume" returns the 0.25 level and muted flag set just before it. After the table the test
 * reaches into the simulation directly to confirm that calls took effect, such as the one queued
 * acquire failure, the lock-key toggle and the power read counter.
 */
#include "shell/headless/system_controls.hpp"

#include <gtest/gtest.h>

namespace tavrel::shell::headless {
namespace {

class SystemControlsTest : public ::testing::Test {
protected:
    // Registration runs in the constructor body, after both members exist, so every test starts
    // with a registry already bound to this fixture's sim.
    SystemControlsTest() { add_system_controls(registry, sim); }

    // Folds the nested result into one comparable string: an empty outer result means the name is
    // unknown, an error becomes "! " plus its text, and a value becomes "= " plus its compact JSON
    // dump.
    std::string run(std::string_view name, const Json& args) {
        auto answer = registry.run(name, args);
        if (!answer) return "no such control";
        return *answer ? "= " + answer->value().dump() : "! " + answer->error();
    }

    SimSystem sim;
    ControlRegistry registry;
};

TEST_F(SystemControlsTest, ScriptTheDesktopAndRefuseWhatIsNotOfItsType) {
    struct Case {
        const char* name;
        Json args;
        std::string answer;
    };
    // Order matters: "volume-swap" keeps the earlier level change and reports device 1, and the
    // single "acquire" failure queued here is what makes the direct open after the table fail.
    const Case cases[] = {
        {"volume", Json{{"level", 0.25}, {"muted", true}}, R"(= {"level":0.25,"muted":true,"device":0,"acquisitions":0})"},
        {"volume", Json::object(), R"(= {"level":0.25,"muted":true,"device":0,"acquisitions":0})"},
        {"volume", Json{{"level", "loud"}}, "! level must be a number"},
        {"volume", Json{{"muted", 1}}, "! muted must be a boolean"},
        {"volume", Json::array(), "! args must be an object"},
        {"volume-swap", Json{{"level", 0.5}}, R"(= {"level":0.5,"muted":false,"device":1,"acquisitions":0})"},
        {"volume-fail", Json{{"call", "acquire"}, {"times", 1}}, "= null"},
        {"volume-fail", Json{{"call", "everything"}}, "! call must be acquire, level, muted, set_level, set_mute or null"},
        {"volume-fail", Json{{"call", "level"}, {"times", -1}}, "! times must be a count"},
        {"volume-calls", Json{{"clear", "yes"}}, "! clear must be a boolean"},
        {"volume-calls", nullptr, "= []"},
        {"lock-keys", Json{{"num", true}}, R"(= {"caps":false,"num":true,"scroll":false})"},
        {"lock-keys", Json{{"caps", "on"}}, "! caps must be a boolean"},
        {"power", Json{{"acLineStatus", 1}, {"batteryLifePercent", 255}},
         R"(= {"acLineStatus":1,"batteryFlag":128,"batteryLifePercent":255,"reads":0})"},
        {"power", Json{{"batteryFlag", 256}}, "! batteryFlag must be an integer from 0 to 255"},
        {"power", Json{{"batteryFlag", 0.5}}, "! batteryFlag must be an integer from 0 to 255"},
        {"power-fail", Json{{"error", 3}}, "! error must be a text or null"},
        {"volume-key", Json{{"key", "louder"}}, "! key must be up, down or mute"},
        {"volume-key", Json{{"key", "up"}, {"message", "held"}}, "! message must be down, up, sysdown or sysup"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.name, c.args), c.answer) << c.name << " " << c.args.dump();

    // Only the num key was switched on; the refused caps call must leave caps false.
    EXPECT_EQ(sim.lock_keys->toggles(), (platform::LockKeyStates{false, true, false}));
    EXPECT_FALSE(sim.audio->open_default_render_volume());  // the one failure asked for
    auto control = sim.audio->open_default_render_volume();
    ASSERT_TRUE(control);
    EXPECT_TRUE((*control)->set_level(0.75f));
    // Clearing returns the log before emptying it, so the direct set_level shows once here and the
    // next call without clear finds nothing.
    EXPECT_EQ(run("volume-calls", Json{{"clear", true}}), R"(= [{"call":"set_level","level":0.75,"ok":true,"device":1}])");
    EXPECT_EQ(run("volume-calls", Json::object()), "= []");
    // Without a hook running there is nothing to press.
    sim.keyboard->fail_install("none");
    // Queues a failure for the next power read, which the direct read below uses up.
    EXPECT_EQ(run("power-fail", Json{{"error", "gone"}}), "= null");
    EXPECT_FALSE(sim.power->read());
    // A failed read still counts: the test waits on the count for the loop to have looked.
    EXPECT_EQ(run("power", Json::object()), R"(= {"acLineStatus":1,"batteryFlag":128,"batteryLifePercent":255,"reads":1})");
}

}  // namespace
}  // namespace tavrel::shell::headless
