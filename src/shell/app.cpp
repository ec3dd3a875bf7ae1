/*
 * Runs the shell's core: a job queue that any thread feeds and the backend's main loop drains
 * after each wake, the one-time window creation and setup, and the run events Ready, ExitRequested
 * and Exited. Page messages are JSON requests with an id, a command and args; commands containing
 * ':' are served as builtins, the rest by invoke, and every reply goes back through the queue.
 * Events reach native listeners at once on the emitting thread and page listeners later through
 * the queue. Typed state and named serial queues on the runtime are also kept here. App is a thin
 * handle that forwards each call to AppCore, and after run ends every post fails.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/json_parse.hpp"
#include "shell/app_core.hpp"

namespace tavrel::shell {

namespace detail {

namespace {

// Invalid UTF-8 is replaced instead of throwing, so an error text or payload always reaches the
// page.
std::string dump_lenient(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Turns any exception from f into an error Status, so a failing job, hook or handler does not
// unwind through the loop that runs it.
template <class F>
Status guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return error(e.what());
    } catch (...) {
        return error("unknown exception");
    }
}

}  // namespace

// At most one drain runs per queue. running_ is set under the lock that guards the push, and drain
// clears it only under that lock with the list empty, so each pushed job is either seen by the
// running drain or starts a new one. self keeps the core alive while drain runs.
void QueueCore::push(std::shared_ptr<QueueCore> self, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    runtime_.spawn([self = std::move(self)] { self->drain(); });
}

// Runs jobs one at a time in push order, outside the lock, so a job may push more.
void QueueCore::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                running_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Status done = guarded([&]() -> Status {
            job();
            return {};
        });
        if (!done) diag("queued job failed: " + done.error());
    }
}

// main_thread_ starts as the constructing thread; prepare and run set it to the thread that calls
// them.
AppCore::AppCore(std::unique_ptr<Backend> backend, Context context, std::vector<std::string> args_in)
    : args(std::move(args_in)),
      backend_(std::move(backend)),
      context_(std::move(context)),
      main_thread_(std::this_thread::get_id()) {
    backend_->attach_impl(*this);
}

AppCore::~AppCore() { release_guard(); }

const AssetTable& AppCore::assets() const {
    // Without assets in the context the empty table is returned, so callers always get a
    // reference.
    return context_.assets ? *context_.assets : empty_assets_;
}

// The job is queued under the lock and the backend is woken after the lock is released. Returns
// false once run has closed the queue.
bool AppCore::post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(job));
    }
    backend_->wake_impl();
    return true;
}

// Swaps the whole queue out first: jobs posted while these run wait for the next drain, and
// queue_mutex_ is not held while a job runs.
void AppCore::drain() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(queue_mutex_);
        jobs.swap(queue_);
    }
    while (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        Status done = guarded([&]() -> Status {
            job();
            return {};
        });
        if (!done) diag("main loop job failed: " + done.error());
    }
}

Status AppCore::prepare() {
    main_thread_ = std::this_thread::get_id();
    // The first call's result, success or failure, is kept in prepared_ and returned by every
    // later call.
    if (!prepared_) prepared_ = create_and_set_up();
    return *prepared_;
}

Status AppCore::create_and_set_up() {
    // Only configs marked create are made. The first failure stops the loop, leaving earlier
    // windows created and listed.
    for (const auto& config : context_.windows) {
        if (!config.create) continue;
        Status created = backend_->create_window_impl(config);
        if (!created) return error("window " + config.label + " could not be created: " + created.error());
        // has_window and window_labels read this list under the same mutex.
        std::lock_guard lock(window_mutex_);
        windows_.push_back(config.label);
    }
    if (setup) {
        App app = handle();
        Status done = guarded([&] { return setup(app); });
        if (!done) return error("setup failure: " + done.error());
    }
    return {};
}

// A second call is refused because closed_ is set when the loop ends. The order is prepare, the
// Ready hook, the backend loop, closing the queue, dropping pending jobs, releasing the guard, and
// finally Exited with the loop's code.
Result<int> AppCore::run(const RunHook& on_run_event) {
    {
        std::lock_guard lock(queue_mutex_);
        if (closed_) return error("the shell has already run");
    }
    run_hook_ = on_run_event;
    if (Status ready = prepare(); !ready) return error(ready.error());
    main_thread_ = std::this_thread::get_id();
    RunEvent ready{Ready{}};
    dispatch_run_event(ready);

    // Jobs posted before the loop started get the same wake that post gives later ones.
    backend_->wake_impl();
    const int code = backend_->run_impl();

    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        closed_ = true;
        // Jobs still queued are taken out under the lock and never run.
        dropped.swap(queue_);
    }
    // Nothing is served any more, on this thread either (and its id may be reused).
    main_thread_ = std::thread::id();
    // Destroyed here, so what they captured is gone before the Exited hook runs.
    dropped.clear();
    release_guard();
    RunEvent exited{Exited{code}};
    dispatch_run_event(exited);
    return code;
}

// The event is passed by reference so the hook can mark it, for example prevented() on
// ExitRequested. A throwing hook is logged and never passed on.
void AppCore::dispatch_run_event(RunEvent& event) {
    if (!run_hook_) return;
    App app = handle();
    Status done = guarded([&]() -> Status {
        run_hook_(app, event);
        return {};
    });
    if (!done) diag("run event hook failed: " + done.error());
}

Status AppCore::request_exit(std::optional<int> code) {
    // The weak pointer makes the queued request do nothing if the core is gone by the time it
    // runs.
    bool posted = post([weak = weak_from_this(), code] {
        if (auto self = weak.lock()) self->handle_exit_request(code);
    });
    if (!posted) return error(std::string(loop_gone_text));
    return {};
}

void AppCore::handle_exit_request(std::optional<int> code) {
    // Once exiting, later requests are ignored, whether from request_exit or from the last window
    // closing.
    if (exiting_) return;
    RunEvent event{std::in_place_type<ExitRequested>, code};
    dispatch_run_event(event);
    // A prevented exit leaves exiting_ unset, so a later request asks the hook again.
    if (std::get<ExitRequested>(event).prevented()) return;
    exiting_ = true;
    // A copy started right now must not hand over to this one, which is on its way out.
    release_guard();
    // Without a code the loop quits with 0.
    backend_->quit_impl(code.value_or(0));
}

void AppCore::set_guard(std::unique_ptr<InstanceGuard> guard) {
    std::lock_guard lock(guard_mutex_);
    guard_ = std::move(guard);
}

// The guard is moved out under the lock and released outside it. A later call finds it empty, so
// release runs at most once across run, exit, cleanup and the destructor.
void AppCore::release_guard() {
    std::unique_ptr<InstanceGuard> guard;
    {
        std::lock_guard lock(guard_mutex_);
        guard = std::move(guard_);
    }
    if (guard) guard->release();
}

void AppCore::cleanup_before_exit() {
    release_guard();
    // Flushes every C output stream.
    std::fflush(nullptr);
}

// --- events

Status AppCore::emit(std::string_view event, const Json& payload) {
    if (!valid_event_name(event)) return error("invalid event name");
    // Matching native listeners are copied out under the lock and called outside it, so a listener
    // may call listen or unlisten.
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(listener_mutex_);
        for (const auto& listener : native_listeners_)
            if (!listener.event || *listener.event == event) targets.push_back(listener.fn);
    }
    for (const auto& fn : targets) (*fn)(event, payload);

    // The payload is serialized now, on the caller's thread; page delivery happens later on the
    // main loop.
    bool posted = post([weak = weak_from_this(), name = std::string(event), text = dump_lenient(payload)] {
        if (auto self = weak.lock()) self->deliver_event(name, text);
    });
    if (!posted) return error(std::string(loop_gone_text));
    return {};
}

void AppCore::deliver_event(const std::string& event, const std::string& payload_text) {
    // Copy first: a delivery may make the page unlisten.
    std::vector<std::pair<ListenerId, std::string>> targets;
    // Each page listener for this event gets its own message carrying its listener id.
    for (const auto& [id, listener] : page_listeners_)
        if (listener.event == event) targets.emplace_back(id, listener.window);
    // The name goes through the JSON writer to be quoted and escaped, while payload_text is
    // already JSON. Example: event "tick", id 3 and payload 5 give
    // {"kind":"event","event":"tick","id":3,"payload":5}.
    const std::string name = Json(event).dump();
    for (const auto& [id, window] : targets) {
        std::string message = R"({"kind":"event","event":)" + name + R"(,"id":)" + std::to_string(id) +
                              R"(,"payload":)" + payload_text + "}";
        backend_->deliver_impl(window, message);
    }
}

ListenerId AppCore::listen(std::optional<std::string> event, Listener listener) {
    // Native and page listeners draw ids from this one counter, so their ids do not collide.
    ListenerId id = next_listener_++;
    std::lock_guard lock(listener_mutex_);
    native_listeners_.push_back({id, std::move(event), std::make_shared<Listener>(std::move(listener))});
    return id;
}

void AppCore::unlisten(ListenerId id) {
    std::lock_guard lock(listener_mutex_);
    // An unknown id changes nothing.
    std::erase_if(native_listeners_, [&](const NativeListener& l) { return l.id == id; });
}

// --- the page

Reply AppCore::page_reply(std::string_view window, std::string id, const std::string& command) {
    // The answer callback holds only a weak pointer, so an answer arriving after the core is gone
    // is dropped. id is inserted as given: a number for a valid id, otherwise the sender's own
    // JSON.
    return Reply(command, [weak = weak_from_this(), window = std::string(window), id = std::move(id)](Result<std::string> answer) {
        auto self = weak.lock();
        if (!self) return;
        std::string message = R"({"kind":"reply","id":)" + id;
        // The value is inserted as is, so it must already be JSON text; the error is written as a
        // JSON string.
        if (answer.ok())
            message += R"(,"ok":true,"value":)" + answer.value() + "}";
        else
            message += R"(,"ok":false,"error":)" + dump_lenient(Json(answer.error())) + "}";
        // Through the queue even on the main thread, so the page receives replies and events in
        // the order they were made.
        self->post([weak, window, message] {
            if (auto core = weak.lock()) core->backend_->deliver_impl(window, message);
        });
    });
}

void AppCore::page_message(std::string_view window, bool local, std::string_view text) {
    // Deeper requests are refused here, before anything copies or writes them recursively; the
    // outer levels are kept so the refusal can name the request's id.
    auto parsed = parse_json_trimmed<Json>(text);
    if (!parsed || !parsed->value.is_object()) {
        diag("page: ignored a message that is not a JSON object");
        return;
    }
    Json& message = parsed->value;
    auto id = message.find("id");
    if (id == message.end()) {
        // Nothing to match a reply to.
        diag("page: ignored a request without an id");
        return;
    }
    auto cmd = message.find("cmd");
    const bool has_command = cmd != message.end() && cmd->is_string();
    std::string command = has_command ? cmd->get<std::string>() : "";
    // Zero, negative, fractional and non-number ids are invalid; they still get an answer, a
    // rejection.
    const bool valid_id = id->is_number_unsigned() && id->get<std::uint64_t>() != 0;
    // An id of another form is written back as it came, so the sender can still match it.
    Reply reply = page_reply(window, valid_id ? std::to_string(id->get<std::uint64_t>()) : dump_lenient(*id), command);
    if (!valid_id) {
        reply.reject("request id must be a positive integer");
        return;
    }
    // Checked after the id, so the refusal can carry it.
    if (parsed->too_deep) {
        reply.reject("request nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        return;
    }
    if (!has_command) {
        reply.reject("request without a command");
        return;
    }
    // The order of the checks decides which rejection is sent: id first, then depth, command and
    // origin.
    if (!local) {
        // Only the page's own content may reach the native side.
        reply.reject(command + " not allowed");
        return;
    }
    auto args_it = message.find("args");
    // Missing args count as an empty object; the message is not used after its args are moved out.
    Json args = (args_it == message.end()) ? Json::object() : std::move(*args_it);

    // A command containing ':' is a builtin answered here; all others go to invoke.
    if (command.find(':') != std::string::npos) {
        builtin(window, command, args, reply);
        return;
    }
    bool handled = false;
    Status done = guarded([&]() -> Status {
        // handled stays false when invoke is unset or returns false, and that leads to the
        // not-found rejection below.
        if (invoke) handled = invoke(Request{command, std::move(args), handle(), reply});
        return {};
    });
    if (!done) {
        // A handler that answered before throwing keeps its answer.
        if (!reply.answered()) reply.reject(done.error());
        return;
    }
    if (!handled) reply.reject(command_not_found_text(command));
}

void AppCore::builtin(std::string_view window, const std::string& command, const Json& args,
                      const Reply& reply) {
    // Builtins also need the context's grant for this window, beyond the local origin already
    // checked.
    if (!context_.allows(window, true, command)) {
        reply.reject(command + " not allowed");
        return;
    }
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto invalid = [&](std::string_view what) {
        reply.reject("invalid args for command " + command + ": " + std::string(what));
    };

    // Each branch answers exactly once; invalid rejects, and the return leaves at once.
    if (command == builtin::app_version) {
        reply.resolve(context_.identity.version);
    } else if (command == builtin::listen) {
        auto event = text_arg("event");
        if (!event || !valid_event_name(*event)) return invalid("expected a valid `event` name");
        ListenerId id = next_listener_++;
        // A page listener remembers its window, so delivery, unlisten and page_loaded apply to
        // that window only.
        page_listeners_[id] = PageListener{std::string(window), *event};
        reply.resolve(id);
    } else if (command == builtin::unlisten) {
        auto it = args.is_object() ? args.find("id") : args.end();
        if (it == args.end() || !it->is_number_unsigned()) return invalid("expected a listener `id`");
        auto found = page_listeners_.find(it->get<ListenerId>());
        // Only the owning window can remove a listener, yet an unknown or foreign id still
        // resolves to null.
        if (found != page_listeners_.end() && found->second.window == window) page_listeners_.erase(found);
        reply.resolve(nullptr);
    } else if (command == builtin::emit) {
        auto event = text_arg("event");
        if (!event) return invalid("expected an `event` name");
        auto payload = args.find("payload");
        // A missing payload is sent as JSON null, to native listeners and page listeners alike.
        Status sent = emit(*event, payload == args.end() ? Json() : *payload);
        if (sent) reply.resolve(nullptr);
        else reply.reject(sent.error());
    } else {
        // Granted but not served by this shell.
        reply.reject(command + " not allowed");
    }
}

void AppCore::page_loaded(std::string_view window) {
    // A newly loaded page starts without listeners: those of the previous page in this window are
    // dropped.
    std::erase_if(page_listeners_, [&](const auto& entry) { return entry.second.window == window; });
}

// --- windows

bool AppCore::close_requested(std::string_view label) {
    // Closing goes ahead unless the hook marks the event prevented, so with no hook or a throwing
    // hook it goes ahead.
    WindowEvent event{CloseRequested{}};
    if (window_hook) {
        Window window(shared_from_this(), std::string(label));
        Status done = guarded([&]() -> Status {
            window_hook(window, event);
            return {};
        });
        if (!done) diag("window event hook failed: " + done.error());
    }
    return !std::get<CloseRequested>(event).prevented();
}

// The label leaves the list, its page listeners are dropped and the hook hears Destroyed. When it
// was the last window, an exit request follows, which the run hook may still prevent.
void AppCore::window_destroyed(std::string_view label) {
    bool last = false;
    {
        std::lock_guard lock(window_mutex_);
        std::erase(windows_, label);
        last = windows_.empty();
    }
    page_loaded(label);
    if (window_hook) {
        WindowEvent event{Destroyed{}};
        Window window(shared_from_this(), std::string(label));
        Status done = guarded([&]() -> Status {
            window_hook(window, event);
            return {};
        });
        if (!done) diag("window event hook failed: " + done.error());
    }
    if (last) handle_exit_request(std::nullopt);
}

bool AppCore::has_window(std::string_view label) {
    std::lock_guard lock(window_mutex_);
    return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> AppCore::window_labels() {
    std::lock_guard lock(window_mutex_);
    return windows_;
}

// --- state

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // The first value stored for a type wins; a second manage for that type returns false and
    // leaves the first in place.
    return states_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::find(std::type_index type) {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

SerialQueue AppCore::serial_queue(std::string_view name) {
    std::lock_guard lock(queues_mutex_);
    auto it = queues_.find(name);
    // Queues are made on first use and kept by name, so every handle for one name pushes into the
    // same queue and its jobs run in order.
    if (it == queues_.end()) it = queues_.emplace(std::string(name), std::make_shared<QueueCore>(runtime_)).first;
    return SerialQueue(it->second);
}

}  // namespace detail

// --- App

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
           "`. You must register the state with `manage` before using this command";
}

bool valid_event_name(std::string_view name) {
    // Allowed are ASCII letters, digits, '-', '/', ':' and '_': "app:ready" passes, while "a b"
    // and "" do not.
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Passes its own shared core along, so the drain can keep the core alive.
void SerialQueue::push(std::function<void()> job) const { core_->push(core_, std::move(job)); }

Status App::emit(std::string_view event, const Json& payload) const { return core_->emit(event, payload); }
ListenerId App::listen(std::string event, Listener listener) const {
    return core_->listen(std::move(event), std::move(listener));
}
ListenerId App::listen_any(Listener listener) const { return core_->listen(std::nullopt, std::move(listener)); }
void App::unlisten(ListenerId id) const { core_->unlisten(id); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage(type, std::move(value));
}
std::shared_ptr<void> App::find_erased(std::type_index type) const { return core_->find(type); }

void App::state_missing(const char* type_name) {
    // A state that is required but missing is a programming error: it is logged, then the process
    // aborts.
    diag(std::string("programming error: state not managed: ") + type_name);
    std::abort();
}

std::optional<Window> App::get_window(std::string_view label) const {
    // Only a currently listed label gives a Window.
    if (!core_->has_window(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

std::vector<std::string> App::window_labels() const { return core_->window_labels(); }

Status App::request_exit(int code) const { return core_->request_exit(code); }

Status App::run_on_main(std::function<void()> job) const {
    // Fails with the loop-gone text once run has closed the queue.
    if (!core_->post(std::move(job))) return error(std::string(detail::loop_gone_text));
    return {};
}

bool App::on_main_thread() const { return core_->on_main_thread(); }
void App::spawn_task(std::function<void()> job) const { core_->runtime().spawn(std::move(job)); }
SerialQueue App::serial_queue(std::string_view name) const { return core_->serial_queue(name); }
// The hook is passed to the core, which keeps its own copy in run_hook_.
Result<int> App::run(RunHook on_run_event) const { return core_->run(on_run_event); }
Status App::prepare() const { return core_->prepare(); }
void App::cleanup_before_exit() const { core_->cleanup_before_exit(); }
const Context& App::context() const { return core_->context(); }
const std::string& App::version() const { return core_->context().identity.version; }
const std::vector<std::string>& App::args() const { return core_->args; }
std::shared_ptr<Autostart> App::autostart() const { return core_->autostart; }

std::shared_ptr<Updater> App::updater() const {
    // Unlike autostart, which is returned as stored, a missing updater aborts the process.
    if (!core_->updater) {
        diag("programming error: the self-update facility was not added");
        std::abort();
    }
    return core_->updater;
}

}  // namespace tavrel::shell
