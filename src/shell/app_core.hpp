/*
 * AppCore keeps the main-thread work queue, the listeners, the managed state, the window labels
 * and the instance guard, each behind its own mutex. Other threads reach the main thread through
 * post, whose closures Host::drain runs there. on_main is built on post and carries a result back
 * in a Pending slot, blocking the caller until it is filled. QueueCore backs the named SerialQueue
 * handles and runs their jobs on the task runtime. The builder fills the public fields before
 * handle() is first called.
 */
#pragma once
// The shared core behind App and Window handles. Private to the shell: backends see it only as
// Host, the program only through App.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"
#include "shell/request.hpp"
#include "shell/single_instance.hpp"
#include "shell/task_runtime.hpp"

namespace tavrel::shell::detail {

// jobs_ and running_ are read and written under mutex_. push takes the owning shared_ptr as `self`
// as well as being a member.
class QueueCore {
public:
    explicit QueueCore(TaskRuntime runtime) : runtime_(std::move(runtime)) {}
    void push(std::shared_ptr<QueueCore> self, std::function<void()> job);

private:
    void drain();
    TaskRuntime runtime_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

// The answer slot of a window operation carried out on the main thread for another thread.
template <class T>
class Pending {
public:
    // Only the first value is kept. A later fill, such as the loop-gone error from on_main's
    // Answer destructor after op already answered, is dropped, but waiters are still woken.
    void fill(Result<T> value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_.emplace(std::move(value));
        done_.notify_all();
    }
    // The value is moved out, so each slot is waited on once.
    Result<T> wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return value_.has_value(); });
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result<T>> value_;
};

// The error an on_main caller gets when its closure cannot be posted, or is destroyed without
// running.
inline constexpr std::string_view loop_gone_text = "the event loop is gone";

class AppCore final : public Host, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(std::unique_ptr<Backend> backend, Context context, std::vector<std::string> args);
    ~AppCore();

    // shared_from_this needs the core to be owned by a shared_ptr already, so this cannot be used
    // from the constructor.
    App handle() { return App(shared_from_this()); }

    // --- Host
    void drain() override;
    void page_message(std::string_view window, bool local, std::string_view text) override;
    void page_loaded(std::string_view window) override;
    bool close_requested(std::string_view window) override;
    void window_destroyed(std::string_view window) override;
    const AssetTable& assets() const override;
    const Context& context() const override { return context_; }

    // --- main loop
    bool post(std::function<void()> job);
    // main_thread_ is atomic because any thread may compare against it.
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }
    template <class T>
    Result<T> on_main(std::function<Result<T>()> op);
    Status prepare();
    Result<int> run(const RunHook& on_run_event);
    Status request_exit(std::optional<int> code);
    void cleanup_before_exit();

    // --- events
    Status emit(std::string_view event, const Json& payload);
    ListenerId listen(std::optional<std::string> event, Listener listener);
    void unlisten(ListenerId id);

    // --- state
    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> find(std::type_index type);

    // --- windows
    bool has_window(std::string_view label);
    std::vector<std::string> window_labels();
    Backend& backend() { return *backend_; }

    SerialQueue serial_queue(std::string_view name);
    TaskRuntime& runtime() { return runtime_; }

    // Set by the builder before the core is shared.
    std::vector<std::string> args;
    InvokeHandler invoke;
    WindowEventHook window_hook;
    SetupHook setup;
    std::shared_ptr<Autostart> autostart;
    std::shared_ptr<Updater> updater;
    void set_guard(std::unique_ptr<InstanceGuard> guard);

private:
    Status create_and_set_up();
    void handle_exit_request(std::optional<int> code);
    void dispatch_run_event(RunEvent& event);
    void builtin(std::string_view window, const std::string& command, const Json& args,
                 const Reply& reply);
    void deliver_event(const std::string& event, const std::string& payload_text);
    // `id` is the request's id as JSON text, written back as it came.
    Reply page_reply(std::string_view window, std::string id, const std::string& command);
    void release_guard();

    std::unique_ptr<Backend> backend_;
    Context context_;
    AssetTable empty_assets_;
    TaskRuntime runtime_;
    std::atomic<std::thread::id> main_thread_;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;

    RunHook run_hook_;  // main thread only
    std::optional<Status> prepared_;
    bool exiting_ = false;

    std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

    struct NativeListener {
        ListenerId id;
        std::optional<std::string> event;
        std::shared_ptr<Listener> fn;
    };
    struct PageListener {
        std::string window;
        std::string event;
    };
    std::atomic<ListenerId> next_listener_{1};
    std::mutex listener_mutex_;
    std::vector<NativeListener> native_listeners_;
    std::map<ListenerId, PageListener> page_listeners_;  // main thread only

    std::mutex window_mutex_;
    std::vector<std::string> windows_;

    std::mutex queues_mutex_;
    // std::less<> lets serial_queue look names up by string_view without building a std::string.
    std::map<std::string, std::shared_ptr<QueueCore>, std::less<>> queues_;

    std::mutex guard_mutex_;
    std::unique_ptr<InstanceGuard> guard_;
};

template <class T>
Result<T> AppCore::on_main(std::function<Result<T>()> op) {
    // On the main thread op runs directly. Posting and then waiting would deadlock, because drain
    // could not run while this thread blocks.
    if (on_main_thread()) return op();
    auto pending = std::make_shared<Pending<T>>();
    // The closure may be dropped unrun when the loop ends: its last copy then answers.
    struct Answer {
        explicit Answer(std::shared_ptr<Pending<T>> p) : pending(std::move(p)) {}
        Answer(const Answer&) = delete;
        ~Answer() { pending->fill(error(std::string(loop_gone_text))); }
        std::shared_ptr<Pending<T>> pending;
    };
    // The closure and this function share the Answer. After answer.reset() the closure's copy is
    // the last, so destroying the closure fills the slot. If op ran first, that loop-gone fill is
    // ignored. If the closure is dropped unrun, the waiter gets the loop-gone error instead of
    // hanging.
    auto answer = std::make_shared<Answer>(pending);
    bool posted = post([pending, answer, op = std::move(op)] { pending->fill(op()); });
    answer.reset();
    // A refused post may already have destroyed the closure. The error is returned directly rather
    // than waiting.
    if (!posted) return error(std::string(loop_gone_text));
    return pending->wait();
}

}  // namespace tavrel::shell::detail
