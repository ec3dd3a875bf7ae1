// The audio sessions over a real sound server: pulseaudio with a null sink, started here with
// its own runtime folder. A playback stream named Discord playing a tone is seen ringing by the
// detector; the same stream playing silence is not. Skips when pulseaudio is not installed.

#include "platform/linux/pulse_audio_sessions.hpp"

#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <fstream>
#include <thread>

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

// A connection of the test's own that meters each new playback stream from the moment the
// server announces it, and notes when its first sound comes out of the null sink.
class FirstSound {
public:
    FirstSound() {
        auto conn = PulseConnection::connect("watch");
        if (!conn) return;
        conn_ = *conn;
        PulseConnection::Lock lock(*conn_);
        pa_context_set_subscribe_callback(conn_->context(), &FirstSound::on_event, this);
        if (pa_operation* op = pa_context_subscribe(conn_->context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
    }
    ~FirstSound() {
        if (!conn_) return;
        {
            PulseConnection::Lock lock(*conn_);
            pa_context_set_subscribe_callback(conn_->context(), nullptr, nullptr);
            for (pa_stream* s : streams_) {
                pa_stream_set_read_callback(s, nullptr, nullptr);
                pa_stream_disconnect(s);
                pa_stream_unref(s);
            }
        }
        conn_.reset();
    }
    bool ok() const { return conn_ != nullptr; }
    // When the newest stream first sounded above the detector's threshold.
    std::optional<std::chrono::steady_clock::time_point> last() {
        std::lock_guard guard(mutex_);
        return sounded_;
    }

private:
    static void on_event(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        auto* self = static_cast<FirstSound*>(data);
        {
            std::lock_guard guard(self->mutex_);
            self->sounded_.reset();
        }
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 1000, 1};
        pa_stream* s = pa_stream_new(c, "first sound", &spec, nullptr);
        if (!s) return;
        pa_stream_set_monitor_stream(s, index);
        pa_stream_set_read_callback(s, [](pa_stream* stream, size_t, void* data) {
            auto* self = static_cast<FirstSound*>(data);
            const void* bytes = nullptr;
            size_t length = 0;
            while (pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
                const auto* samples = static_cast<const float*>(bytes);
                for (size_t i = 0; bytes && i < length / sizeof(float); ++i) {
                    if (std::fabs(samples[i]) <= discord_ring::AUDIBLE_ABOVE) continue;
                    std::lock_guard guard(self->mutex_);
                    if (!self->sounded_) self->sounded_ = std::chrono::steady_clock::now();
                    break;
                }
                pa_stream_drop(stream);
            }
        }, self);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 10 * sizeof(float);  // 10 ms
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(s, "null.monitor", &attr, flags) < 0) {
            pa_stream_unref(s);
            return;
        }
        self->streams_.push_back(s);
    }

    std::shared_ptr<PulseConnection> conn_;
    std::vector<pa_stream*> streams_;  // under the connection's lock
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> sounded_;
};

// A ringtone opens its stream as it starts to sound. From its first sound, "discord-ringing"
// comes once the sound has lasted 2.2 s, at the next passes, stays while the sound goes on and
// ends with the stream; for a second new stream on the same detector as for the first.
TEST_F(PulseServer, ANewDiscordStreamRingsOnceItsSoundHasLastedLongEnough) {
    write_samples(dir_ / "tone.raw", 0.5f, 30);
    FirstSound watch;
    ASSERT_TRUE(watch.ok());

    auto audio = std::make_shared<PulseAudioSessions>();
    std::mutex mutex;
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> sent;
    discord_ring::RingDetector detector(
        [](std::string_view p) -> std::optional<SortedJson> {
            if (p == "/modules/discord") return SortedJson(true);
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

    for (size_t ring = 0; ring < 2; ++ring) {
        SCOPED_TRACE("stream " + std::to_string(ring + 1));
        std::this_thread::sleep_for(1s);  // the detector is long under way when the call comes
        play(dir_ / "tone.raw");
        const auto [value, at] = wait_for(2 * ring + 1, 10s);
        ASSERT_TRUE(value);
        const auto sounded = watch.last();
        ASSERT_TRUE(sounded);
        const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(at - *sounded);
        // The first audible pass follows the first sound within a pass; a loaded machine may
        // stretch a sleep or two.
        EXPECT_GE(latency, discord_ring::RINGING_AFTER - 100ms) << latency.count() << " ms";
        EXPECT_LE(latency, discord_ring::RINGING_AFTER + 3 * discord_ring::PASS_PERIOD) << latency.count() << " ms";
        if (ring == 0) {
            // Ringing on past the detector's renewal of its audio session manager (every 10 s):
            // the new manager goes on metering, so the ring neither ends nor starts again.
            std::this_thread::sleep_for(discord_ring::MANAGER_AGE + 1s);
            std::lock_guard guard(mutex);
            EXPECT_EQ(sent.size(), 1u);
        }
        // The call ends: the stream goes, and so does the ring.
        player_->kill(SIGTERM);
        player_.reset();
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
