#pragma once
// The application handle every part of the program holds. Cheap to copy: copies share one core.
// Everything here may be called from any thread unless a comment says otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

namespace tavrel::shell {

class App;
class Autostart;
class Updater;
namespace detail {
class AppCore;
class QueueCore;
}  // namespace detail

// "state not managed for field `{field}` on command `{command}`" with the advice that follows.
std::string state_not_managed_text(std::string_view field, std::string_view command);

// Whether `name` is a valid event name.
bool valid_event_name(std::string_view name);

using ListenerId = std::uint64_t;
// Native listeners run on the emitting thread; keep them short.
using Listener = std::function<void(std::string_view event, const Json& payload)>;
using RunHook = std::function<void(const App&, RunEvent&)>;

// Runs closures one at a time, in the order they were pushed, on the task runtime.
class SerialQueue {
public:
    void push(std::function<void()> job) const;

private:
    friend class detail::AppCore;
    explicit SerialQueue(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::QueueCore> core_;
};

class App {
public:
    // --- events
    // Sends an event to every listener: the page's and native ones. Never waits for the page.
    // Fails for a name that is empty or holds anything but letters, digits and "-/:_".
    Status emit(std::string_view event, const Json& payload) const;
    ListenerId listen(std::string event, Listener listener) const;
    ListenerId listen_any(Listener listener) const;  // every event
    void unlisten(ListenerId id) const;

    // --- managed state, one value per type for the life of the process
    // The first registration of a type wins; a later one returns false and is dropped.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::move(value));
    }
    template <class T, class... Args>
    bool manage_new(Args&&... args) const {
        return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
    }
    // Nothing when the type was never registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_erased(typeid(T)));
    }
    // For code that cannot run without the state: a missing one stops the process.
    template <class T>
    T& state() const {
        auto value = try_state<T>();
        if (!value) state_missing(typeid(T).name());
        return *value;
    }
    // For commands: a missing state rejects with the shell's "state not managed" text.
    template <class T>
    Result<std::shared_ptr<T>> command_state(std::string_view field, std::string_view command) const {
        if (auto value = try_state<T>()) return value;
        return error(state_not_managed_text(field, command));
    }

    // --- windows and the desktop
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    // --- the run loop
    // Asks the loop to end with `code`; returns at once. Fails when the loop is already gone.
    Status request_exit(int code) const;
    // Runs `job` on the main thread's loop, after what is already queued. Fails when the loop
    // is gone (the job is then dropped).
    Status run_on_main(std::function<void()> job) const;
    bool on_main_thread() const;
    // Runs `job` on the task runtime; tasks may block for as long as they need.
    void spawn_task(std::function<void()> job) const;
    // The queue with this name (created on first use).
    SerialQueue serial_queue(std::string_view name) const;

    // Runs the loop on the calling thread, which becomes the main thread: creates the
    // configured windows, runs the setup hook once, then serves until an exit request is
    // accepted. Answers the loop's exit code, or the setup failure.
    Result<int> run(RunHook on_run_event) const;
    // Only the first part of run: creates the windows and runs the setup hook on the calling
    // thread, which becomes the main thread; run() then goes straight to serving. For driving
    // the shell step by step without a loop.
    Status prepare() const;

    // What must happen before the process ends without the loop: the single-instance guard is
    // released and standard streams are flushed. Safe to call more than once.
    void cleanup_before_exit() const;

    // --- configuration and facilities
    const Context& context() const;
    const std::string& version() const;
    const std::vector<std::string>& args() const;  // the start's command line, program first
    // Nothing when the builder was given no such facility.
    std::shared_ptr<Autostart> autostart() const;
    std::shared_ptr<Updater> updater() const;  // stops the process when it was not added

    bool operator==(const App& other) const { return core_ == other.core_; }

private:
    friend class Builder;
    friend class Window;
    friend class detail::AppCore;
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> find_erased(std::type_index type) const;
    [[noreturn]] static void state_missing(const char* type_name);

    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace tavrel::shell
