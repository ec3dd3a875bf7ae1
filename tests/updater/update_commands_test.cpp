// check_update, restart_to_update and get_changelog through the command table.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "platform/os_error.hpp"
#include "support/command_rig.hpp"
#include "support/programs.hpp"
#include "support/scoped_env.hpp"
#include "updater/update_commands.hpp"

namespace tavrel::updater {
namespace {

using tavrel::test::CommandRig;
using tavrel::test::read_text;
using tavrel::test::write_text;

// Renders an answer for comparison: "?" when there was none, "= " and the value on success, "! "
// and the text on error.
std::string outcome(const std::optional<Result<std::string>>& answer) {
    if (!answer) return "?";
    if (answer->ok()) return "= " + answer->value();
    return "! " + answer->error();
}

class FixedUpdate final : public shell::Update {
public:
    const std::string& version() const override { return version_; }
    const Json& manifest() const override { return manifest_; }
    // Ignores the chunk callback; the test later expects the installed Tavrel.exe to contain this
    // "new".
    Result<std::string> download(const shell::ChunkFn&) override { return std::string("new"); }
    std::string version_ = "0.1.3";
    Json manifest_ = Json::object();
};

// Answers with what the test put in `next`.
class ScriptedUpdater final : public shell::Updater {
public:
    // next chooses the answer: "none" gives a null update, "update" gives a FixedUpdate, and any
    // other text becomes the error message. checks counts every call.
    Result<std::unique_ptr<shell::Update>> check() override {
        ++checks;
        if (next == "none") return std::unique_ptr<shell::Update>();
        if (next == "update") return std::unique_ptr<shell::Update>(std::make_unique<FixedUpdate>());
        return error(next);
    }
    std::string next = "none";
    int checks = 0;
};

class UpdateCommands : public ::testing::Test {
protected:
    // UPDATE_READY and UPDATE_BUSY are globals shared by every test, so both are cleared before
    // and after each one.
    void SetUp() override {
        UPDATE_READY = false;
        UPDATE_BUSY = false;
    }
    void TearDown() override {
        UPDATE_READY = false;
        UPDATE_BUSY = false;
    }

    std::unique_ptr<CommandRig> rig(lib::LaunchMode mode) {
        auto r = std::make_unique<CommandRig>(mode, [this](shell::Builder& b) {
            // Every updater the rig builds is the same ScriptedUpdater, so the test can script
            // answers and count checks through facility.
            b.updater([this](const shell::UpdaterConfig&, const std::string&) { return facility; });
        });
        // Events are stored under mutex, and seen() returns a copy taken under the same lock.
        r->app().listen(std::string(UPDATE_STATUS_EVENT), [this](std::string_view, const Json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(payload.dump());
        });
        return r;
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::shared_ptr<ScriptedUpdater> facility = std::make_shared<ScriptedUpdater>();
    std::mutex mutex;
    std::vector<std::string> events;
};

// In Setup and Uninstall modes the call answers null, sends a "dev" status and never asks the
// updater.
TEST_F(UpdateCommands, CheckUpdateOutsideAppModeIsDev) {
    for (auto mode : {lib::LaunchMode::Setup, lib::LaunchMode::Uninstall}) {
        events.clear();
        auto r = rig(mode);
        EXPECT_EQ(outcome(r->call("check_update")), "= null");
        EXPECT_THAT(seen(), ::testing::ElementsAre(R"({"state":"dev","version":null,"progress":null,"error":null})"));
        EXPECT_EQ(facility->checks, 0);
    }
}

TEST_F(UpdateCommands, CheckUpdateInAppMode) {
    auto r = rig(lib::LaunchMode::App);
    write_text(r->install_dir() / "Tavrel.exe", "old");

    facility->next = "none";
    EXPECT_EQ(outcome(r->call("check_update")), "= null");

    // The updater's error text comes back unchanged; stderr is captured only to keep its output
    // out of the test log.
    facility->next = "couldn't fetch the update manifest: HTTP 500";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(outcome(r->call("check_update")), "! couldn't fetch the update manifest: HTTP 500");
    ::testing::internal::GetCapturedStderr();

    // While busy, the call fails with "busy" and sends no status.
    UPDATE_BUSY = true;
    events.clear();
    EXPECT_EQ(outcome(r->call("check_update")), "! busy");
    EXPECT_TRUE(seen().empty());
    UPDATE_BUSY = false;

    // A found update is downloaded into the install folder, replacing "old" with "new", and the
    // answer is its version.
    facility->next = "update";
    EXPECT_EQ(outcome(r->call("check_update")), R"(= "0.1.3")");
    EXPECT_EQ(read_text(r->install_dir() / "Tavrel.exe"), "new");
    EXPECT_EQ(seen().back(), R"({"state":"ready","version":"0.1.3","progress":null,"error":null})");

    // Once installed: null, no event, no check.
    events.clear();
    // Once an update is ready, a further call answers null without checking or sending a status.
    const int checks = facility->checks;
    EXPECT_EQ(outcome(r->call("check_update")), "= null");
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(facility->checks, checks);
}

TEST_F(UpdateCommands, RestartStartsTheInstalledCopyWithAfterUpdate) {
    auto r = rig(lib::LaunchMode::Setup);  // any mode
    // The install folder is there (the program runs from it) and its Tavrel.exe is missing.
    // (Without the folder, Windows refuses the working folder first: "directory name invalid".)
    std::filesystem::create_directories(r->install_dir());

    // Missing: the system's text for a missing file, and the program goes on.
    constexpr int kNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike
    // Code 2 is turned into the system's own text, and no "exit" is recorded.
    EXPECT_EQ(outcome(r->call("restart_to_update")), "! " + platform::os_error_text(kNotFound));
    EXPECT_TRUE(r->calls().empty());

    // The new copy's stand-in records how it was started.
    const auto exe = r->install_dir() / "Tavrel.exe";
    const auto marker = r->root / "started.txt";
    // The recorder program, copied as Tavrel.exe, writes how it was started to the file named in
    // TAVREL_START_RECORD.
    std::filesystem::copy_file(tavrel::test::built_program("tavrel-start-recorder"), exe);
    tavrel::test::ScopedEnv record;
    record.set("TAVREL_START_RECORD", marker.string());
    EXPECT_EQ(outcome(r->call("restart_to_update")), "= null");
    // A successful restart asks the app to exit.
    EXPECT_THAT(r->calls(), ::testing::ElementsAre("exit"));

    // The new copy runs on its own; wait for its record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s; if the file never appears, read_text still runs and the ASSERT below
    // reports what it got.
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string started = read_text(marker);
    const auto bar = started.find('|');
    ASSERT_NE(bar, std::string::npos) << started;
    // In the install folder (the system may spell it otherwise), with the one argument.
    EXPECT_TRUE(std::filesystem::equivalent(started.substr(0, bar), r->install_dir())) << started;
    // After the folder comes the argument count, 1, and then the single argument.
    EXPECT_EQ(started.substr(bar), "|1|--after-update");
}

TEST_F(UpdateCommands, GetChangelogAnswersTheFileOrAnEmptyList) {
    auto r = rig(lib::LaunchMode::App);
    const std::string entries =
        R"([{"version":"0.1.3","date":"2025-03-10","en":["Faster"],"tr":["Daha hızlı"]}])";
    // A missing or empty file, broken JSON, a non-UTF-8 byte and 100000 nested brackets all give
    // an empty list; any valid JSON, even an object or a string, is returned as is.
    struct Case {
        std::optional<std::string> file;
        std::string want;
    } cases[] = {
        {std::nullopt, "= []"},
        {"", "= []"},
        {"{}", "= {}"},
        {entries, "= " + entries},
        {"[1,", "= []"},
        {"\xff[]", "= []"},
        {std::string(100000, '['), "= []"},
        {"\"text\"", "= \"text\""},
    };
    for (const auto& c : cases) {
        // Removed on each pass, so the nullopt case really runs with no file.
        std::filesystem::remove(r->changelog_file());
        if (c.file) write_text(r->changelog_file(), *c.file);
        EXPECT_EQ(outcome(r->call("get_changelog")), c.want) << (c.file ? c.file->substr(0, 20) : "no file");
    }
}

}  // namespace
}  // namespace tavrel::updater
