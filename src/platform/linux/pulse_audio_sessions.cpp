#include "platform/linux/pulse_audio_sessions.hpp"

#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "base/utf.hpp"
#include "platform/linux/pulse_connection.hpp"

namespace tavrel::platform {

namespace {

// The largest level a stream's meter showed since it was last read.
struct Meter {
    std::mutex mutex;
    float peak = 0;
    float take() {
        std::lock_guard lock(mutex);
        float p = peak;
        peak = 0;
        return p;
    }
};

struct SinkInput {
    uint32_t index = 0;
    uint32_t sink = 0;
    std::optional<std::string> name;
};

std::optional<std::string> property(pa_proplist* list, const char* key) {
    const char* v = pa_proplist_gets(list, key);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The application's properties that may carry its name; one that names Discord is preferred,
// as the ringing detector looks for that name.
std::optional<std::string> stream_name(pa_proplist* list) {
    auto app = property(list, PA_PROP_APPLICATION_NAME);
    auto binary = property(list, PA_PROP_APPLICATION_PROCESS_BINARY);
    for (const auto& n : {binary, app})
        if (n && ascii_lower(*n).starts_with("discord")) return n;
    return binary ? binary : app;
}

bool names_discord(const std::optional<std::string>& name) {
    return name && ascii_lower(*name).starts_with("discord");
}

class PulseManager;

class PulseSession final : public AudioSession {
public:
    PulseSession(std::shared_ptr<PulseManager> manager, SinkInput input)
        : manager_(std::move(manager)), input_(std::move(input)) {}
    std::optional<std::string> process_file_name() override { return input_.name; }
    std::optional<float> peak() override;

private:
    std::shared_ptr<PulseManager> manager_;
    SinkInput input_;
};

class PulseManager : public std::enable_shared_from_this<PulseManager> {
public:
    explicit PulseManager(std::shared_ptr<PulseConnection> conn) : conn_(std::move(conn)) {}
    ~PulseManager() {
        {
            PulseConnection::Lock lock(*conn_);
            pa_context_set_subscribe_callback(conn_->context(), nullptr, nullptr);
            for (auto& [index, m] : monitors_) close_locked(m.stream);
            monitors_.clear();
            if (pace_) close_locked(pace_);
            pace_ = nullptr;
        }
        // The event thread ends here, while every member its callbacks touch still exists.
        conn_.reset();
    }

    bool alive() const { return conn_->alive(); }

    // Asks the server to announce the playback streams as they come and go, and changes of the
    // default output; until that is done every pass reads the list.
    void follow_announcements() {
        PulseConnection::Lock lock(*conn_);
        pa_context_set_subscribe_callback(conn_->context(), &PulseManager::on_announcement, this);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(conn_->context(), mask, &PulseManager::on_subscribed, this))
            pa_operation_unref(op);
    }

    // The default sink's playback streams; nothing when the server cannot be asked. While the
    // server has announced nothing since the last look, and that look found no Discord stream,
    // the last list stands without asking again.
    std::optional<std::vector<std::shared_ptr<AudioSession>>> list() {
        std::optional<std::vector<SinkInput>> inputs;
        {
            PulseConnection::Lock lock(*conn_);
            if (pa_context_get_state(conn_->context()) != PA_CONTEXT_READY) return std::nullopt;
            if (subscribed_ && !announced_ && last_ &&
                std::none_of(last_->begin(), last_->end(), [](const SinkInput& in) { return names_discord(in.name); }))
                inputs = last_;
            announced_ = false;
        }
        if (!inputs) {
            inputs = query();
            PulseConnection::Lock lock(*conn_);
            last_ = inputs;  // after a failed look, the next one asks again
            if (!inputs) return std::nullopt;
        }
        std::vector<std::shared_ptr<AudioSession>> out;
        for (auto& input : *inputs) out.push_back(std::make_shared<PulseSession>(shared_from_this(), std::move(input)));
        return out;
    }

    // The meter of one stream: started at the first reading (which is then 0).
    std::optional<float> peak(const SinkInput& input) {
        PulseConnection::Lock lock(*conn_);
        if (auto it = monitors_.find(input.index); it != monitors_.end()) return it->second.meter->take();
        if (start_monitor_locked(input)) return 0.0f;
        return std::nullopt;
    }

private:
    struct Monitor {
        pa_stream* stream = nullptr;
        std::shared_ptr<Meter> meter;
        uint64_t generation = 0;  // of the look under way (or last made) when it started
    };
    struct Query {
        PulseConnection* conn;
        std::string default_sink;
        std::optional<uint32_t> sink_index;
        std::string monitor_source;
        std::vector<SinkInput> inputs;
    };

    static void close_locked(pa_stream* stream) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // A Discord stream on the default sink is metered from the moment the server announces it,
    // not from the next look at the list: the first sound of a ringtone is then already counted.
    static void on_announcement(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
        auto* self = static_cast<PulseManager*>(data);
        self->announced_ = true;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (auto it = self->monitors_.find(index); it != self->monitors_.end()) {
                close_locked(it->second.stream);
                self->monitors_.erase(it);
            }
            return;
        }
        if (kind != PA_SUBSCRIPTION_EVENT_NEW || !self->sink_index_) return;
        pa_operation* op = pa_context_get_sink_input_info(c, index,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto* self = static_cast<PulseManager*>(data);
                if (eol || !info || !self->sink_index_ || info->sink != *self->sink_index_) return;
                if (self->monitors_.count(info->index) || !names_discord(stream_name(info->proplist))) return;
                (void)self->start_monitor_locked(SinkInput{info->index, info->sink, std::nullopt});
            }, self);
        if (op) pa_operation_unref(op);
    }

    static void on_subscribed(pa_context*, int success, void* data) {
        static_cast<PulseManager*>(data)->subscribed_ = success != 0;
    }

    std::optional<std::vector<SinkInput>> query() {
        uint64_t generation;
        {
            PulseConnection::Lock lock(*conn_);
            generation = ++generation_;
        }
        Query q{conn_.get(), {}, {}, {}, {}};
        if (!conn_->run([&](pa_context* c) {
                return pa_context_get_server_info(c, [](pa_context*, const pa_server_info* info, void* data) {
                    auto* q = static_cast<Query*>(data);
                    if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
                    q->conn->signal();
                }, &q);
            }))
            return std::nullopt;
        if (q.default_sink.empty()) return std::vector<SinkInput>{};
        if (!conn_->run([&](pa_context* c) {
                return pa_context_get_sink_info_by_name(c, q.default_sink.c_str(),
                    [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                        auto* q = static_cast<Query*>(data);
                        if (!eol && info) {
                            q->sink_index = info->index;
                            if (info->monitor_source_name) q->monitor_source = info->monitor_source_name;
                        }
                        q->conn->signal();
                    }, &q);
            }))
            return std::nullopt;
        if (!q.sink_index) return std::vector<SinkInput>{};
        if (!conn_->run([&](pa_context* c) {
                return pa_context_get_sink_input_info_list(c,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                        auto* q = static_cast<Query*>(data);
                        if (!eol && info && info->sink == *q->sink_index)
                            q->inputs.push_back(SinkInput{info->index, info->sink, stream_name(info->proplist)});
                        q->conn->signal();
                    }, &q);
            }))
            return std::nullopt;
        PulseConnection::Lock lock(*conn_);
        monitor_source_ = q.monitor_source;
        sink_index_ = q.sink_index;
        keep_pace_locked();
        // Meters of streams that have gone; one started while this look was under way belongs
        // to a stream the list may not hold yet.
        for (auto it = monitors_.begin(); it != monitors_.end();) {
            const bool alive = it->second.generation >= generation ||
                               std::any_of(q.inputs.begin(), q.inputs.end(),
                                           [&](const SinkInput& in) { return in.index == it->first; });
            if (alive) {
                ++it;
                continue;
            }
            close_locked(it->second.stream);
            it = monitors_.erase(it);
        }
        return std::move(q.inputs);
    }

    // Left alone, an output nobody asks for low latency from mixes ahead in blocks of up to
    // 2 s, and a stream that starts sounding just after a block was mixed is not heard (by the
    // output or by any meter) until the next: a ringtone's first seconds would be lost. This
    // record stream on the output's monitor asks for 100 ms blocks while the connection lasts;
    // it does not keep an idle output from being suspended.
    void keep_pace_locked() {
        if (pace_ && pace_source_ == monitor_source_ && PA_STREAM_IS_GOOD(pa_stream_get_state(pace_))) return;
        if (pace_) close_locked(pace_);
        pace_ = nullptr;
        if (monitor_source_.empty()) return;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 10, 1};  // one peak value per 100 ms
        pa_stream* s = pa_stream_new(conn_->context(), "Tavrel pace", &spec, nullptr);
        if (!s) return;
        pa_stream_set_read_callback(s, [](pa_stream* stream, size_t, void*) {
            const void* bytes = nullptr;
            size_t length = 0;
            while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0 && length > 0)
                pa_stream_drop(stream);
        }, nullptr);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT |
                                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
        if (pa_stream_connect_record(s, monitor_source_.c_str(), &attr, flags) < 0) {
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            return;
        }
        pace_ = s;
        pace_source_ = monitor_source_;
    }

    bool start_monitor_locked(const SinkInput& input) {
        if (monitor_source_.empty()) return false;
        // 25 peak values a second of the stream alone (not of everything on the output).
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 25, 1};
        pa_stream* s = pa_stream_new(conn_->context(), "Tavrel peak", &spec, nullptr);
        if (!s) return false;
        if (pa_stream_set_monitor_stream(s, input.index) < 0) {
            pa_stream_unref(s);
            return false;
        }
        auto meter = std::make_shared<Meter>();
        pa_stream_set_read_callback(s, [](pa_stream* stream, size_t, void* data) {
            auto* meter = static_cast<Meter*>(data);
            while (pa_stream_readable_size(stream) > 0) {
                const void* bytes = nullptr;
                size_t length = 0;
                if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
                if (bytes) {
                    const auto* samples = static_cast<const float*>(bytes);
                    std::lock_guard lock(meter->mutex);
                    for (size_t i = 0; i < length / sizeof(float); ++i)
                        meter->peak = std::max(meter->peak, std::fabs(samples[i]));
                }
                pa_stream_drop(stream);
            }
        }, meter.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(s, monitor_source_.c_str(), &attr, flags) < 0) {
            pa_stream_set_read_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            return false;
        }
        monitors_[input.index] = Monitor{s, std::move(meter), generation_};
        return true;
    }

    // Everything below is guarded by the connection's lock (the event thread holds it while it
    // runs a callback).
    std::shared_ptr<PulseConnection> conn_;
    std::string monitor_source_;
    std::optional<uint32_t> sink_index_;
    std::map<uint32_t, Monitor> monitors_;
    pa_stream* pace_ = nullptr;
    std::string pace_source_;  // the monitor source it records from
    uint64_t generation_ = 0;
    bool subscribed_ = false;
    bool announced_ = false;
    std::optional<std::vector<SinkInput>> last_;  // the last look's list
};

std::optional<float> PulseSession::peak() { return manager_->peak(input_); }

class PulseSessionManager final : public AudioSessionManager {
public:
    explicit PulseSessionManager(std::shared_ptr<PulseManager> m) : m_(std::move(m)) {}
    std::optional<std::vector<std::shared_ptr<AudioSession>>> sessions() override { return m_->list(); }

private:
    std::shared_ptr<PulseManager> m_;
};

}  // namespace

namespace {
std::mutex desktop_mutex;
std::shared_ptr<AudioSessions>& desktop_slot() {
    static std::shared_ptr<AudioSessions> slot;
    return slot;
}
}  // namespace

std::shared_ptr<AudioSessions> desktop_audio_sessions() {
    std::lock_guard lock(desktop_mutex);
    auto& slot = desktop_slot();
    if (!slot) slot = std::make_shared<PulseAudioSessions>();
    return slot;
}

void set_desktop_audio_sessions(std::shared_ptr<AudioSessions> sessions) {
    std::lock_guard lock(desktop_mutex);
    desktop_slot() = std::move(sessions);
}

struct PulseAudioSessions::Shared {
    std::shared_ptr<PulseManager> manager;
};

std::unique_ptr<AudioSessionManager> PulseAudioSessions::open_default_render() {
    std::lock_guard lock(mutex_);
    if (!shared_ || !shared_->manager->alive()) {
        shared_.reset();
        auto conn = PulseConnection::connect("Tavrel");
        if (!conn) return nullptr;
        auto manager = std::make_shared<PulseManager>(std::move(*conn));
        manager->follow_announcements();
        shared_ = std::make_shared<Shared>(Shared{std::move(manager)});
    }
    return std::make_unique<PulseSessionManager>(shared_->manager);
}

}  // namespace tavrel::platform
