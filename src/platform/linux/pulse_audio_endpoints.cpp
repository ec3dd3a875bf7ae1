#include "platform/linux/pulse_audio_endpoints.hpp"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>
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
    uint32_t index = PA_INVALID_INDEX;
    pa_cvolume volume{};
    bool muted = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* s = static_cast<SinkState*>(data);
    if (eol == 0 && info) {
        s->found = true;
        s->index = info->index;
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

}  // namespace

// One connection with what it was told of a sink: the default output's reading, kept from one
// look to the next until the server announces a change of that sink, so an idle tick costs the
// server nothing. Everything below `conn` is under the connection's lock.
struct PulseSession {
    std::shared_ptr<PulseConnection> conn;
    // Whether the server announces changes of sinks to us; without it nothing is kept.
    bool subscribed = false;
    // Every announced change counts, so an answer that crossed one is not kept.
    uint64_t changes = 0;
    std::optional<SinkState> known;
    std::string known_sink;

    // Subscribes on `conn`; a refused subscription leaves a session that keeps nothing.
    static std::shared_ptr<PulseSession> open(std::shared_ptr<PulseConnection> conn);
    ~PulseSession();
    // The sink numbered `index` changed (PA_INVALID_INDEX: whichever).
    void changed(uint32_t index);
};

namespace {

void on_sink_event(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
    static_cast<PulseSession*>(data)->changed(index);
}

class PulseSinkVolume final : public EndpointVolume {
public:
    PulseSinkVolume(std::shared_ptr<PulseSession> session, std::string sink)
        : session_(std::move(session)), conn_(session_->conn), sink_(std::move(sink)) {}

    Result<float> level() override {
        auto s = read();
        if (!s) return Error{s.error()};
        return level_of_volume(pa_cvolume_max(&s->volume));
    }
    Result<bool> muted() override {
        auto s = read();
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
        forget();
        return finish(*conn_, state, done);
    }
    Status set_mute(bool muted) override {
        SuccessState state{conn_.get()};
        Status done = conn_->run([&](pa_context* c) {
            return pa_context_set_sink_mute_by_name(c, sink_.c_str(), muted ? 1 : 0, on_success, &state);
        });
        forget();
        return finish(*conn_, state, done);
    }

private:
    // The sink as the server last told it, unless a change was announced since; else asked.
    Result<SinkState> read() {
        uint64_t changes = 0;
        {
            PulseConnection::Lock lock(*conn_);
            if (pa_context_get_state(conn_->context()) != PA_CONTEXT_READY) return error("sound server: connection lost");
            if (session_->known && session_->known_sink == sink_) return *session_->known;
            changes = session_->changes;
        }
        auto s = read_sink(*conn_, sink_);
        if (!s) return s;
        PulseConnection::Lock lock(*conn_);
        // A change announced while the answer travelled leaves nothing kept.
        if (session_->subscribed && session_->changes == changes) {
            session_->known = *s;
            session_->known_sink = sink_;
        }
        return s;
    }
    // After a change of our own: its announcement may come after the next look.
    void forget() {
        PulseConnection::Lock lock(*conn_);
        session_->changed(PA_INVALID_INDEX);
    }

    std::shared_ptr<PulseSession> session_;
    std::shared_ptr<PulseConnection> conn_;
    std::string sink_;
};

}  // namespace

void PulseSession::changed(uint32_t index) {
    if (index != PA_INVALID_INDEX && known && known->index != index) return;
    known.reset();
    ++changes;
}

PulseSession::~PulseSession() {
    if (!conn) return;
    PulseConnection::Lock lock(*conn);
    pa_context_set_subscribe_callback(conn->context(), nullptr, nullptr);
}

std::shared_ptr<PulseSession> PulseSession::open(std::shared_ptr<PulseConnection> conn) {
    auto session = std::make_shared<PulseSession>();
    session->conn = std::move(conn);
    {
        PulseConnection::Lock lock(*session->conn);
        pa_context_set_subscribe_callback(session->conn->context(), on_sink_event, session.get());
    }
    // Without the announcements every look asks the server, as it always did.
    SuccessState state{session->conn.get()};
    Status done = session->conn->run([&](pa_context* c) {
        return pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK, on_success, &state);
    });
    PulseConnection::Lock lock(*session->conn);
    session->subscribed = done && state.ok;
    return session;
}

Result<std::shared_ptr<EndpointVolume>> PulseAudioEndpoints::open_default_render_volume() {
    std::shared_ptr<PulseSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_ || !session_->conn->alive()) {
            session_.reset();
            const auto now = std::chrono::steady_clock::now();
            if (failed_at_ && now - *failed_at_ < kReconnectPause) return error("sound server: not connected");
            auto made = PulseConnection::connect("Tavrel");
            if (!made) {
                failed_at_ = now;
                return Error{made.error()};
            }
            failed_at_.reset();
            session_ = PulseSession::open(std::move(*made));
        }
        session = session_;
    }
    PulseConnection* conn = session->conn.get();
    ServerState server{conn};
    Status done = conn->run([&](pa_context* c) { return pa_context_get_server_info(c, on_server, &server); });
    if (!done) return Error{done.error()};
    if (server.default_sink.empty()) return error("sound server: no output device");
    auto sink = read_sink(*conn, server.default_sink);
    if (!sink) return Error{sink.error()};
    return std::shared_ptr<EndpointVolume>(std::make_shared<PulseSinkVolume>(session, server.default_sink));
}

}  // namespace tavrel::platform
