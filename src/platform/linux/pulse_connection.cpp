/*
 * Wraps one PulseAudio context driven by a threaded main loop. connect builds the loop and
 * context, starts the loop thread, then waits under the loop's lock until the context settles. run
 * starts one operation under that lock and sleeps on the loop until the operation ends or the
 * context leaves READY. The sleeping side is woken by signal, from the state callback or from the
 * operation's own completion callback. alive and last_error read the context under the same lock.
 */
#include "platform/linux/pulse_connection.hpp"

#include <pulse/error.h>

#include <ctime>
#include <string>

namespace tavrel::platform {

namespace {
// Connecting states fall through, so the caller keeps waiting.
bool settled(pa_context_state_t s) {
    return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}
}  // namespace

// Only wakes waiters; each waiter rereads the state itself.
void PulseConnection::on_state(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(std::string_view client_name,
                                                                  std::chrono::milliseconds timeout) {
    // Owned from the start, so each early return frees whatever was made, through the destructor's
    // null checks.
    std::shared_ptr<PulseConnection> conn(new PulseConnection());
    conn->loop_ = pa_threaded_mainloop_new();
    if (!conn->loop_) return error("sound server: cannot create the event loop");
    conn->context_ = pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), std::string(client_name).c_str());
    if (!conn->context_) return error("sound server: cannot create a context");
    pa_context_set_state_callback(conn->context_, &PulseConnection::on_state, conn.get());
    // No server of our own making: without one there is simply no output.
    if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return error("sound server: " + std::string(pa_strerror(pa_context_errno(conn->context_))));
    if (pa_threaded_mainloop_start(conn->loop_) < 0) return error("sound server: cannot start the event loop");

    // The loop thread runs callbacks holding this lock, so reading the state needs it too.
    Lock lock(*conn);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The state callback wakes us; a timed wait in small slices bounds a server that never answers.
    while (!settled(pa_context_get_state(conn->context_))) {
        if (std::chrono::steady_clock::now() >= deadline) return error("sound server: no answer");
        // Releasing the lock lets the event thread deliver the state change; the deadline is
        // checked about every 5 ms.
        pa_threaded_mainloop_unlock(conn->loop_);
        struct timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
        pa_threaded_mainloop_lock(conn->loop_);
    }
    if (pa_context_get_state(conn->context_) != PA_CONTEXT_READY)
        return error("sound server: " + std::string(pa_strerror(pa_context_errno(conn->context_))));
    return conn;
}

PulseConnection::~PulseConnection() {
    // The loop is stopped first and the state callback cleared, so no callback reaches a
    // half-destroyed object.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::alive() const {
    Lock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error() const {
    Lock lock(*this);
    return pa_strerror(pa_context_errno(context_));
}

Status PulseConnection::run(const std::function<pa_operation*(pa_context*)>& start) {
    Lock lock(*this);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return error("sound server: connection lost");
    pa_operation* op = start(context_);
    if (!op) return error("sound server: " + std::string(pa_strerror(pa_context_errno(context_))));
    // Ends on DONE or CANCELLED, or when the context drops; only DONE counts as success.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
           pa_context_get_state(context_) == PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done) return error("sound server: connection lost");
    return {};
}

}  // namespace tavrel::platform
