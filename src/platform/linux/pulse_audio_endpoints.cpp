#include "platform/linux/pulse_audio_endpoints.hpp"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tavrel::platform {

float level_of_volume(uint32_t max_channel_volume) {
    const double level = static_cast<double>(max_channel_volume) / PA_VOLUME_NORM;
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

uint32_t volume_of_level(float level) {
    if (!std::isfinite(level)) level = 0;
    const double v = std::clamp<double>(level, 0.0, 1.0) * PA_VOLUME_NORM;
    return static_cast<uint32_t>(std::lround(v));
}

namespace {

constexpr std::chrono::seconds kReconnectPause{2};

struct SinkState {
    PulseConnection* conn = nullptr;
    bool found = false;
    pa_cvolume volume{};
    bool muted = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* s = static_cast<SinkState*>(data);
    if (eol == 0 && info) {
        s->found = true;
        s->volume = info->volume;
        s->muted = info->mute != 0;
    }
    if (eol != 0) s->conn->signal();
}

struct ServerState {
    PulseConnection* conn = nullptr;
    std::string default_sink;
};

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* s = static_cast<ServerState*>(data);
    if (info && info->default_sink_name) s->default_sink = info->default_sink_name;
    s->conn->signal();
}

struct SuccessState {
    PulseConnection* conn = nullptr;
    bool ok = false;
};

void on_success(pa_context*, int success, void* data) {
    auto* s = static_cast<SuccessState*>(data);
    s->ok = success != 0;
    s->conn->signal();
}

Result<SinkState> read_sink(PulseConnection& conn, const std::string& name) {
    SinkState state{&conn};
    Status done = conn.run([&](pa_context* c) {
        return pa_context_get_sink_info_by_name(c, name.c_str(), on_sink, &state);
    });
    if (!done) return Error{done.error()};
    if (!state.found) return error("sound server: the output " + name + " is gone");
    return state;
}

Status finish(PulseConnection& conn, const SuccessState& state, Status done) {
    if (!done) return done;
    if (!state.ok) return error("sound server: " + conn.last_error());
    return {};
}

class PulseSinkVolume final : public EndpointVolume {
public:
    PulseSinkVolume(std::shared_ptr<PulseConnection> conn, std::string sink)
        : conn_(std::move(conn)), sink_(std::move(sink)) {}

    Result<float> level() override {
        auto s = read_sink(*conn_, sink_);
        if (!s) return Error{s.error()};
        return level_of_volume(pa_cvolume_max(&s->volume));
    }
    Result<bool> muted() override {
        auto s = read_sink(*conn_, sink_);
        if (!s) return Error{s.error()};
        return s->muted;
    }
    Status set_level(float level) override {
        auto s = read_sink(*conn_, sink_);
        if (!s) return Error{s.error()};
        // Scaling keeps the balance between the channels.
        pa_cvolume volume = s->volume;
        if (!pa_cvolume_valid(&volume)) return error("sound server: the output has no volume");
        pa_cvolume_scale(&volume, volume_of_level(level));
        SuccessState state{conn_.get()};
        Status done = conn_->run([&](pa_context* c) {
            return pa_context_set_sink_volume_by_name(c, sink_.c_str(), &volume, on_success, &state);
        });
        return finish(*conn_, state, done);
    }
    Status set_mute(bool muted) override {
        SuccessState state{conn_.get()};
        Status done = conn_->run([&](pa_context* c) {
            return pa_context_set_sink_mute_by_name(c, sink_.c_str(), muted ? 1 : 0, on_success, &state);
        });
        return finish(*conn_, state, done);
    }

private:
    std::shared_ptr<PulseConnection> conn_;
    std::string sink_;
};

}  // namespace

Result<std::shared_ptr<EndpointVolume>> PulseAudioEndpoints::open_default_render_volume() {
    std::shared_ptr<PulseConnection> conn;
    {
        std::lock_guard lock(mutex_);
        if (!conn_ || !conn_->alive()) {
            conn_.reset();
            const auto now = std::chrono::steady_clock::now();
            if (failed_at_ && now - *failed_at_ < kReconnectPause) return error("sound server: not connected");
            auto made = PulseConnection::connect("Tavrel");
            if (!made) {
                failed_at_ = now;
                return Error{made.error()};
            }
            failed_at_.reset();
            conn_ = std::move(*made);
        }
        conn = conn_;
    }
    ServerState server{conn.get()};
    Status done = conn->run([&](pa_context* c) { return pa_context_get_server_info(c, on_server, &server); });
    if (!done) return Error{done.error()};
    if (server.default_sink.empty()) return error("sound server: no output device");
    auto sink = read_sink(*conn, server.default_sink);
    if (!sink) return Error{sink.error()};
    return std::shared_ptr<EndpointVolume>(std::make_shared<PulseSinkVolume>(conn, server.default_sink));
}

}  // namespace tavrel::platform
