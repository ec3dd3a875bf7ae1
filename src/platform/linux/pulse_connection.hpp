#pragma once
// One connection to the session's sound server over the PulseAudio client API (PulseAudio
// itself, or PipeWire's pulse server). It runs the library's own event thread; callers take
// the connection's lock, start an operation and wait for it with `run`. Never starts a server.
//
//   auto conn = PulseConnection::connect("Tavrel");
//   conn->run([&](pa_context* c) { return pa_context_get_server_info(c, on_info, &state); });
//   // on_info stores what it needs and calls PulseConnection::signal(state.conn)

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tavrel::platform {

class PulseConnection {
public:
    // Fails when no server answers within `timeout`.
    static Result<std::shared_ptr<PulseConnection>> connect(std::string_view client_name,
                                                            std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False once the server has gone (the connection is then of no further use).
    bool alive() const;

    // Under the lock: starts an operation with `start` and waits until it is done or the
    // connection is lost. Callbacks run on the event thread and end with signal(this).
    Status run(const std::function<pa_operation*(pa_context*)>& start);

    // Wakes a waiting `run`; for callbacks.
    void signal();

    // The last error of the connection as text.
    std::string last_error() const;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return loop_; }

    // Holds the event thread's lock, for work with the context outside `run`.
    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

private:
    PulseConnection() = default;
    static void on_state(pa_context* c, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace tavrel::platform
