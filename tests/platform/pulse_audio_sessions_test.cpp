// The audio sessions over a real sound server: pulseaudio with a null sink, started here with
// its own runtime folder. A playback stream named Discord playing a tone is seen ringing by the
// detector; the same stream playing silence is not. Skips when pulseaudio is not installed.

#include "platform/linux/pulse_audio_sessions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "base/clock.hpp"
#include "discord_ring/ring.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrel::platform {
namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

void write_samples(const std::filesystem::path& file, float amplitude, int seconds) {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 8000 * seconds; ++i) {
        const float v = amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 8000.0));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
}

class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_path("pulseaudio") || !on_path("paplay")) GTEST_SKIP() << "pulseaudio and paplay are not installed";
        const auto run = dir_ / "run";
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0700);
        socket_ = run / "native";
        env_ = {{"HOME", dir_.path().string()},
                {"XDG_RUNTIME_DIR", run.string()},
                {"PULSE_RUNTIME_PATH", (run / "pulse").string()},
                {"PULSE_STATE_PATH", (dir_ / "state").string()},
                {"PULSE_SERVER", "unix:" + socket_.string()}};
        server_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disable-shm=yes", "--load=module-null-sink",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
            env_);
        for (const auto& [k, v] : env_) vars_.set(k, v);
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!std::filesystem::exists(socket_)) {
            if (std::chrono::steady_clock::now() > deadline) FAIL() << server_->drain_stderr(1s);
            std::this_thread::sleep_for(20ms);
        }
    }
    void TearDown() override {
        if (player_) player_->kill(SIGTERM);
        if (server_) server_->kill(SIGTERM);
    }

    void play(const std::filesystem::path& samples) {
        if (player_) player_->kill(SIGTERM);
        player_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "paplay", "--raw", "--format=float32le", "--rate=8000", "--channels=1",
                                     "--client-name=Discord", "--stream-name=Ring", samples.string()},
            env_);
    }

    // Passes of the detector in real time, as the thread makes them, until it rings or `limit`.
    bool rings_within(std::chrono::milliseconds limit) {
        auto audio = std::make_shared<PulseAudioSessions>();
        bool rang = false;
        discord_ring::RingDetector detector(
            [](std::string_view p) -> std::optional<SortedJson> {
                if (p == "/modules/discord") return SortedJson(true);
                return std::nullopt;
            },
            audio, SystemClock::instance(), [&](std::string_view, const Json& v) { rang = v.get<bool>(); });
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end && !rang;) {
            std::this_thread::sleep_for(discord_ring::PASS_PERIOD);
            detector.pass();
        }
        return rang;
    }

    test::TempDir dir_;
    test::ScopedEnv vars_;
    std::map<std::string, std::string> env_;
    std::filesystem::path socket_;
    std::unique_ptr<test::ChildProcess> server_, player_;
};

TEST_F(PulseServer, ADiscordStreamPlayingAToneRingsAndSilenceDoesNot) {
    write_samples(dir_ / "silence.raw", 0.0f, 20);
    write_samples(dir_ / "tone.raw", 0.5f, 20);

    play(dir_ / "silence.raw");
    // The stream is there and named, but silent.
    PulseAudioSessions audio;
    auto manager = audio.open_default_render();
    ASSERT_TRUE(manager);
    std::optional<std::string> seen;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end && !seen;) {
        if (auto sessions = manager->sessions())
            for (auto& s : *sessions) seen = s->process_file_name();
        if (!seen) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(seen, "Discord");
    EXPECT_FALSE(rings_within(3s));

    // Rings after a little over 2 s of tone; on a busy machine the player and the meter can take
    // several seconds to get going, so the wait runs to well within the tone's 20 s.
    play(dir_ / "tone.raw");
    EXPECT_TRUE(rings_within(15s));
}

TEST(PulseAudio, NoServerMeansNoManager) {
    test::TempDir dir;
    test::ScopedEnv vars;
    vars.set("PULSE_SERVER", "unix:" + (dir / "nobody").string()).set("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(PulseAudioSessions().open_default_render(), nullptr);
}

}  // namespace
}  // namespace tavrel::platform
