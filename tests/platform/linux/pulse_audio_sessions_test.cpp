// The audio sessions over a real sound server: pulseaudio with a null sink, started here with
// its own runtime folder. A playback stream named Discord playing a tone is seen ringing by the
// detector; the same stream playing silence is not. Skips when pulseaudio is not installed.

#include "platform/linux/pulse_audio_sessions.hpp"

#include <pulse/stream.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <fstream>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "discord/ring/ring.hpp"
#include "platform/linux/pulse_connection.hpp"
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

// A ringtone as a voice client plays one: a playback stream of a client named Discord that asks
// for low latency and sounds from its first sample. `began` is when that sample went to the
// server, which is when the user hears the ring begin.
class Ringtone {
public:
    Ringtone() {
        auto conn = PulseConnection::connect("Discord");
        if (!conn) return;
        conn_ = *conn;
        PulseConnection::Lock lock(*conn_);
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 8000, 1};
        stream_ = pa_stream_new(conn_->context(), "Ring", &spec, nullptr);
        if (!stream_) return;
        pa_stream_set_write_callback(stream_, &Ringtone::on_writable, this);
        pa_buffer_attr attr{};
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &spec));
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }
    ~Ringtone() {
        if (!conn_) return;
        {
            PulseConnection::Lock lock(*conn_);
            if (stream_) {
                pa_stream_set_write_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
            }
        }
        conn_.reset();
    }
    bool ok() const { return stream_ != nullptr; }
    std::optional<std::chrono::steady_clock::time_point> began() {
        std::lock_guard guard(mutex_);
        return began_;
    }

private:
    static void on_writable(pa_stream* stream, size_t bytes, void* data) {
        auto* self = static_cast<Ringtone*>(data);
        std::vector<float> samples(bytes / sizeof(float));
        for (auto& v : samples) v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * self->written_++ / 8000.0));
        {
            std::lock_guard guard(self->mutex_);
            if (!self->began_) self->began_ = std::chrono::steady_clock::now();
        }
        pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    std::shared_ptr<PulseConnection> conn_;
    pa_stream* stream_ = nullptr;  // under the connection's lock
    uint64_t written_ = 0;         // samples, on the event thread
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> began_;
};

// A ringtone opens its stream as it starts to sound. From that moment, "discord-ringing" comes
// once the sound has lasted 2.2 s, at the next passes; for every new stream on the same
// detector alike, whatever the output was doing when the stream came. The ring goes on through
// the renewal of the audio session manager and through a spell with the notices switched off,
// and ends with the stream.
TEST_F(PulseServer, ANewDiscordStreamRingsOnceItsSoundHasLastedLongEnough) {
    auto audio = std::make_shared<PulseAudioSessions>();
    std::atomic<bool> notices{true};
    std::mutex mutex;
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> sent;
    discord_ring::RingDetector detector(
        [&](std::string_view p) -> std::optional<SortedJson> {
            if (p == "/modules/discord") return SortedJson(true);
            if (p == "/notifications/discordMessages") return SortedJson(notices.load());
            return std::nullopt;
        },
        audio, SystemClock::instance(), [&](std::string_view, const Json& v) {
            std::lock_guard guard(mutex);
            sent.emplace_back(v.get<bool>(), std::chrono::steady_clock::now());
        });
    // The detector's own thread, as the program runs it.
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            std::this_thread::sleep_for(discord_ring::PASS_PERIOD);
            detector.pass();
        }
    });
    const auto wait_for = [&](size_t count, std::chrono::seconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            {
                std::lock_guard guard(mutex);
                if (sent.size() >= count) return sent[count - 1];
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::pair{false, std::chrono::steady_clock::time_point{}};
    };

    // The first sound is counted at the first pass after it (at most a pass later), once the
    // meter has it (the output mixes at most 100 ms ahead, the meter reads 40 ms at a time); the
    // ten or so sleeps until the ring may each be stretched a little on a loaded machine, which
    // is allowed two more passes. A new stream heard late by a whole long block (up to 2 s) is
    // outside this bound most of the time.
    const auto margin = 3 * discord_ring::PASS_PERIOD + 150ms;
    // An output left in long blocks hears a new stream up to 2 s late: the lateness falls
    // anywhere in that span, so several rings are needed for one to show it.
    for (size_t ring = 0; ring < 3; ++ring) {
        SCOPED_TRACE("stream " + std::to_string(ring + 1));
        // The detector is long under way when the call comes: past its first look, and past the
        // end of any long block the output was mixing before it.
        std::this_thread::sleep_for(ring == 0 ? 3s : 1s);
        auto tone = std::make_unique<Ringtone>();
        ASSERT_TRUE(tone->ok());
        const auto [value, at] = wait_for(2 * ring + 1, 10s);
        ASSERT_TRUE(value);
        const auto began = tone->began();
        ASSERT_TRUE(began);
        const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(at - *began);
        RecordProperty("ring_" + std::to_string(ring + 1) + "_ms", static_cast<int>(latency.count()));
        EXPECT_GE(latency, discord_ring::RINGING_AFTER) << latency.count() << " ms";
        EXPECT_LE(latency, discord_ring::RINGING_AFTER + margin) << latency.count() << " ms";
        if (ring == 0) {
            // Past the renewal of the manager (every 10 s): the new one goes on metering. Within
            // that, the notices are off for longer than a ring's allowed silence while the sound
            // goes on: the state waits, so the ring neither ends nor starts again.
            std::this_thread::sleep_for(3s);
            notices = false;
            std::this_thread::sleep_for(discord_ring::SILENCE_ALLOWED + 1s);
            notices = true;
            std::this_thread::sleep_for(discord_ring::MANAGER_AGE - 3s);
            std::lock_guard guard(mutex);
            EXPECT_EQ(sent.size(), 1u);
        }
        // The call ends: the stream goes, and so does the ring.
        tone.reset();
        const auto [ended, ended_at] = wait_for(2 * ring + 2, 10s);
        EXPECT_FALSE(ended);
    }
    stop = true;
    loop.join();
}

TEST(PulseAudio, NoServerMeansNoManager) {
    test::TempDir dir;
    test::ScopedEnv vars;
    vars.set("PULSE_SERVER", "unix:" + (dir / "nobody").string()).set("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(PulseAudioSessions().open_default_render(), nullptr);
}

}  // namespace
}  // namespace tavrel::platform
