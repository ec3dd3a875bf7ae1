/*
 * Tests how a low-level keyboard hook treats volume keys. volume_key_decision maps a key event and
 * the replace flag to a verdict and an optional command kind. keyboard_hook_thread is run against
 * a simulated hook host that injects events, records the events passed on and counts changes of
 * the flag. Commands reach the test through a VolumeQueue filled from a channel.
 */
#include "system/volume_key_hook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_keyboard_hook.hpp"

namespace tavrel::system {
namespace {

using namespace platform;
using ::testing::ElementsAre;

// While the flag is on, volume key-down messages, with or without Alt, are swallowed with kind 0
// for up, 1 for down and 2 for mute. Key-up messages are swallowed with no command. Anything else
// passes: other messages, a nonzero code, the flag off, or neighbouring key codes.
TEST(VolumeKeyDecision, TakesOnlyTheVolumeKeysWhileTheIslandReplacesTheIndicator) {
    constexpr auto S = HookVerdict::swallow;
    constexpr auto P = HookVerdict::pass;
    struct Case {
        KeyEvent event;
        bool replace;
        HookDecision expected;
    };
    const Case cases[] = {
        {{0, kWmKeyDown, kVkVolumeUp}, true, {S, 0}},
        {{0, kWmKeyDown, kVkVolumeDown}, true, {S, 1}},
        {{0, kWmKeyDown, kVkVolumeMute}, true, {S, 2}},
        {{0, kWmSysKeyDown, kVkVolumeUp}, true, {S, 0}},  // with Alt
        {{0, kWmKeyUp, kVkVolumeUp}, true, {S, std::nullopt}},
        {{0, kWmSysKeyUp, kVkVolumeMute}, true, {S, std::nullopt}},
        {{0, 0x102 /* WM_CHAR */, kVkVolumeUp}, true, {P, std::nullopt}},
        {{1, kWmKeyDown, kVkVolumeUp}, true, {P, std::nullopt}},  // not an ordinary event
        {{0, kWmKeyDown, kVkVolumeUp}, false, {P, std::nullopt}},
        {{0, kWmKeyUp, kVkVolumeDown}, false, {P, std::nullopt}},
        {{0, kWmKeyDown, 0x41 /* A */}, true, {P, std::nullopt}},
        {{0, kWmKeyDown, 0x41}, false, {P, std::nullopt}},
        {{0, kWmKeyDown, 0xAC /* next to the volume keys */}, true, {P, std::nullopt}},
        {{0, kWmKeyDown, 0xB0}, true, {P, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volume_key_decision(c.event, c.replace), c.expected)
            << c.event.code << " " << c.event.message << " " << c.event.vk << " " << c.replace;
}

TEST(KeyboardHookThread, AHeldKeyQueuesOneCommandPerRepeatInOrder) {
    auto host = std::make_shared<sim::SimKeyboardHook>();
    VolumeQueue queue;
    auto [tx, rx] = make_channel<VolumeCommand>();
    ASSERT_TRUE(queue.set(std::move(tx)));
    OsdFlag replace{true};
    // Detached because the hook loop does not return; the host is shared by copying the pointer,
    // while queue and replace are captured by reference.
    std::thread([host, &queue, &replace] { keyboard_hook_thread(host, queue, replace); }).detach();

    // Each repeat of a held key is a separate key-down, so three injections queue three up
    // commands, while the key-up queues none.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host->inject({0, kWmKeyDown, kVkVolumeUp}), HookVerdict::swallow);
    EXPECT_EQ(host->inject({0, kWmKeyUp, kVkVolumeUp}), HookVerdict::swallow);
    EXPECT_EQ(host->inject({0, kWmSysKeyDown, kVkVolumeMute}), HookVerdict::swallow);
    EXPECT_EQ(host->inject({0, kWmKeyDown, 0x41}), HookVerdict::pass);
    replace.store(false);
    EXPECT_EQ(host->inject({0, kWmKeyDown, kVkVolumeDown}), HookVerdict::pass);
    // The host hears of each change of the flag, and of nothing else.
    EXPECT_EQ(host->taking_changes(), 1);
    // Storing the same value again is not a change and is not counted; true followed by false
    // counts as two.
    replace.store(false);
    EXPECT_EQ(host->taking_changes(), 1);
    replace.store(true);
    replace.store(false);
    EXPECT_EQ(host->taking_changes(), 3);

    std::vector<uint32_t> kinds;
    VolumeCommand c;
    while (rx.try_recv(c) == RecvStatus::item) kinds.push_back(c.kind);
    // The kinds are three ups and one mute, in injection order; the volume-down sent after the
    // flag went off passed and queued nothing.
    EXPECT_THAT(kinds, ElementsAre(0u, 0u, 0u, 2u));
    EXPECT_THAT(host->passed_on(), ElementsAre(KeyEvent{0, kWmKeyDown, 0x41}, KeyEvent{0, kWmKeyDown, kVkVolumeDown}));
    // The host's thread stays in its loop for the rest of the process, as the real one does.
}

// When installation fails, keyboard_hook_thread returns on the calling thread after writing one
// line made of a "[tavrel] keyboard hook: " prefix and the host's message.
TEST(KeyboardHookThread, AHookThatCannotBeInstalledEndsTheThreadWithOneLine) {
    auto host = std::make_shared<sim::SimKeyboardHook>();
    host->fail_install("Access is denied. (os error 5)");
    VolumeQueue queue;
    OsdFlag replace{true};
    testing::internal::CaptureStderr();
    keyboard_hook_thread(host, queue, replace);  // returns
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tavrel] keyboard hook: Access is denied. (os error 5)\n");
    EXPECT_FALSE(host->installed());
    // Nothing is installed to answer, so an injection with a 0 ms wait gets no verdict.
    EXPECT_EQ(host->inject({0, kWmKeyDown, kVkVolumeUp}, std::chrono::milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace tavrel::system
