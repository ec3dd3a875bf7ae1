/*
 * Tests for the program's run-event and window-event handlers on a headless shell whose loop runs
 * on its own thread. Each test captures stderr and compares the exact lines the handlers print.
 * The cases cover a refused close of `main` against a destroyed second window, an exit request
 * without a code being refused while an explicit code is accepted, and exit_app ending the loop,
 * or the whole process once the loop is gone, with 0.
 */
#include "app/run_events.hpp"

#include "app/exit_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/headless_app.hpp"

namespace tavrel::lib {
namespace {

using test::HeadlessApp;
using test::HeadlessOptions;
using ::testing::HasSubstr;
using ::testing::Not;

// `exit_code_text` renders an optional code as "Some(n)" or "None"; the later tests match exactly
// these forms inside the stderr lines.
TEST(RunEvents, ExitCodeTextIsTheOptionalsDebugForm) {
    EXPECT_EQ(exit_code_text(0), "Some(0)");
    EXPECT_EQ(exit_code_text(-3), "Some(-3)");
    EXPECT_EQ(exit_code_text(std::nullopt), "None");
}

TEST(RunEvents, CloseOfMainIsRefusedAndOtherWindowsClose) {
    HeadlessApp shell(HeadlessOptions{.labels = {"main", "other"}, .on_window_event = window_event_handler});
    shell.start(on_run_event);

    // Capture starts after start(), so only the two close events are compared. sync() also drains
    // the backend's own queue, where request_close lands, so both events are handled before the
    // capture is read.
    testing::internal::CaptureStderr();
    shell.backend().request_close("main");
    shell.backend().request_close("other");
    shell.sync();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(shell.backend().window("main").has_value());
    EXPECT_FALSE(shell.backend().window("other").has_value());
    EXPECT_EQ(err,
              "[tavrel] close requested, ignored (quit from settings)\n"
              "[tavrel] window destroyed: other\n");
}

TEST(RunEvents, ExitRequestWithoutCodeIsRefusedAndTheLoopKeepsServing) {
    HeadlessApp shell(HeadlessOptions{.on_window_event = window_event_handler});
    shell.start(on_run_event);

    // The last window going away makes the shell ask to end, without a code.
    testing::internal::CaptureStderr();
    // Destroying the only window makes the shell request an exit with no code, which on_run_event
    // refuses; the checks below prove the loop survived.
    shell.backend().destroy("main");
    shell.sync();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err,
              "[tavrel] window destroyed: main\n"
              "[tavrel] exit requested (code None)\n");
    // Still serving: work posted now is run.
    bool served = false;
    // run_on_main returns false when the loop can no longer take work, so true plus `served` shows
    // the loop still runs.
    ASSERT_TRUE(shell.app().run_on_main([&] { served = true; }));
    shell.sync();
    EXPECT_TRUE(served);
}

TEST(RunEvents, ExitAppEndsTheLoopWithZero) {
    HeadlessApp shell;
    shell.start(on_run_event);

    testing::internal::CaptureStderr();
    // join() blocks until the loop thread returns and hands back the code app_->run produced.
    exit_app(shell.app());
    const int code = shell.join();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "[tavrel] exit requested (code Some(0))\n");
}

TEST(RunEvents, ExitRequestWithAnotherCodeIsAccepted) {
    HeadlessApp shell;
    shell.start(on_run_event);
    testing::internal::CaptureStderr();
    // Any explicit code passes through: the loop ends and join() reports 7.
    ASSERT_TRUE(shell.app().request_exit(7));
    EXPECT_EQ(shell.join(), 7);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("(code Some(7))"));
}

TEST(RunEventsDeathTest, ExitAppWithTheLoopGoneEndsTheProcessWithZero) {
    // The threadsafe style re-runs the test binary for the child instead of forking a process that
    // already owns the loop thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, end(3) stops the loop, so join() must give 3 or the child exits with 4.
    // exit_app then cannot deliver its request and must end the process itself with 0 without
    // printing "exit requested"; reaching _Exit(5) fails the check.
    EXPECT_EXIT(
        {
            HeadlessApp shell;
            shell.start(on_run_event);
            shell.backend().end(3);
            if (shell.join() != 3) std::_Exit(4);
            exit_app(shell.app());
            std::_Exit(5);  // not reached: the request could not be delivered
        },
        testing::ExitedWithCode(0), Not(HasSubstr("exit requested")));
}

}  // namespace
}  // namespace tavrel::lib
