#include "platform/linux/pulse_audio_sessions.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "base/utf.hpp"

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
    ~PulseManager() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        for (auto& [index, m] : monitors_) {
            pa_stream_set_read_callback(m.stream, nullptr, nullptr);
            pa_stream_disconnect(m.stream);
            pa_stream_unref(m.stream);
        }
        monitors_.clear();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    bool connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tavrel");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.halvo.tavrel");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Tavrel", props);
        pa_proplist_free(props);
        if (!context_) return false;
        pa_context_set_state_callback(context_, [](pa_context*, void* self) {
            pa_threaded_mainloop_signal(static_cast<PulseManager*>(self)->loop_, 0);
        }, this);
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        pa_threaded_mainloop_lock(loop_);
        bool ready = false;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            for (;;) {
                pa_context_state_t s = pa_context_get_state(context_);
                if (s == PA_CONTEXT_READY) {
                    ready = true;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(s)) break;
                pa_threaded_mainloop_wait(loop_);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    // The default sink's playback streams; nothing when the server cannot be asked.
    std::optional<std::vector<std::shared_ptr<AudioSession>>> list() {
        pa_threaded_mainloop_lock(loop_);
        auto inputs = list_locked();
        pa_threaded_mainloop_unlock(loop_);
        if (!inputs) return std::nullopt;
        std::vector<std::shared_ptr<AudioSession>> out;
        for (auto& input : *inputs) out.push_back(std::make_shared<PulseSession>(shared_from_this(), std::move(input)));
        return out;
    }

    // The meter of one stream: started at the first reading (which is then 0).
    std::optional<float> peak(const SinkInput& input) {
        pa_threaded_mainloop_lock(loop_);
        std::optional<float> value;
        auto it = monitors_.find(input.index);
        if (it != monitors_.end()) {
            value = it->second.meter->take();
        } else if (start_monitor_locked(input)) {
            value = 0.0f;
        }
        pa_threaded_mainloop_unlock(loop_);
        return value;
    }

private:
    struct Monitor {
        pa_stream* stream = nullptr;
        std::shared_ptr<Meter> meter;
    };

    template <class Start>
    bool run_locked(Start start) {
        pa_operation* op = start();
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    std::optional<std::vector<SinkInput>> list_locked() {
        struct Query {
            PulseManager* self;
            std::string default_sink;
            std::optional<uint32_t> sink_index;
            std::string monitor_source;
            std::vector<SinkInput> inputs;
        } q{this, {}, {}, {}, {}};
        if (!run_locked([&] {
                return pa_context_get_server_info(context_, [](pa_context*, const pa_server_info* info, void* data) {
                    auto* q = static_cast<Query*>(data);
                    if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
                    pa_threaded_mainloop_signal(q->self->loop_, 0);
                }, &q);
            }))
            return std::nullopt;
        if (q.default_sink.empty()) return std::vector<SinkInput>{};
        if (!run_locked([&] {
                return pa_context_get_sink_info_by_name(context_, q.default_sink.c_str(),
                    [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                        auto* q = static_cast<Query*>(data);
                        if (!eol && info) {
                            q->sink_index = info->index;
                            if (info->monitor_source_name) q->monitor_source = info->monitor_source_name;
                        }
                        pa_threaded_mainloop_signal(q->self->loop_, 0);
                    }, &q);
            }))
            return std::nullopt;
        if (!q.sink_index) return std::vector<SinkInput>{};
        if (!run_locked([&] {
                return pa_context_get_sink_input_info_list(context_,
                    [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                        auto* q = static_cast<Query*>(data);
                        if (!eol && info && info->sink == *q->sink_index) {
                            SinkInput in{info->index, info->sink, std::nullopt};
                            // The application's properties that may carry its name; one that
                            // names Discord is preferred, as the detector looks for that name.
                            auto app = property(info->proplist, PA_PROP_APPLICATION_NAME);
                            auto binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                            for (const auto& n : {binary, app})
                                if (n && ascii_lower(*n).starts_with("discord")) in.name = n;
                            if (!in.name) in.name = binary ? binary : app;
                            q->inputs.push_back(std::move(in));
                        }
                        pa_threaded_mainloop_signal(q->self->loop_, 0);
                    }, &q);
            }))
            return std::nullopt;
        monitor_source_ = q.monitor_source;
        // Meters of streams that have gone.
        for (auto it = monitors_.begin(); it != monitors_.end();) {
            bool alive = std::any_of(q.inputs.begin(), q.inputs.end(), [&](const SinkInput& in) { return in.index == it->first; });
            if (alive) {
                ++it;
                continue;
            }
            pa_stream_set_read_callback(it->second.stream, nullptr, nullptr);
            pa_stream_disconnect(it->second.stream);
            pa_stream_unref(it->second.stream);
            it = monitors_.erase(it);
        }
        return std::move(q.inputs);
    }

    bool start_monitor_locked(const SinkInput& input) {
        if (monitor_source_.empty()) return false;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 25, 1};
        pa_stream* s = pa_stream_new(context_, "Tavrel peak", &spec, nullptr);
        if (!s) return false;
        auto meter = std::make_shared<Meter>();
        if (pa_stream_set_monitor_stream(s, input.index) < 0) {
            pa_stream_unref(s);
            return false;
        }
        pa_stream_set_read_callback(s, [](pa_stream* stream, size_t, void* data) {
            auto* meter = static_cast<Meter*>(data);
            const void* bytes = nullptr;
            size_t length = 0;
            while (pa_stream_readable_size(stream) > 0) {
                if (pa_stream_peek(stream, &bytes, &length) < 0) return;
                if (length == 0) break;
                if (bytes) {
                    const auto* samples = static_cast<const float*>(bytes);
                    std::lock_guard lock(meter->mutex);
                    for (size_t i = 0; i < length / sizeof(float); ++i) meter->peak = std::max(meter->peak, std::abs(samples[i]));
                }
                pa_stream_drop(stream);
            }
        }, meter.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = sizeof(float);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(s, monitor_source_.c_str(), &attr, flags) < 0) {
            pa_stream_unref(s);
            return false;
        }
        monitors_[input.index] = Monitor{s, std::move(meter)};
        return true;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string monitor_source_;
    std::map<uint32_t, Monitor> monitors_;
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

std::unique_ptr<AudioSessionManager> PulseAudioSessions::open_default_render() {
    auto manager = std::make_shared<PulseManager>();
    if (!manager->connect()) return nullptr;
    return std::make_unique<PulseSessionManager>(std::move(manager));
}

}  // namespace tavrel::platform
