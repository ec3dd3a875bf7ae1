/*
 * Fakes a window system for tests: the cursor, monitors and window states live in memory under one
 * mutex, and each query or change first checks whether its operation was set to fail. Jobs posted
 * from any thread queue in an inbox under a second mutex; run_impl, or pump on the caller's
 * thread, swaps the queue out, runs it and then lets the host drain. Window changes, page
 * deliveries and the loop's start and end go to a record under a third mutex that waiters and an
 * optional sink observe.
 */
#include "shell/headless/headless_backend.hpp"

#include <algorithm>
#include <cmath>

#include "shell/headless/controls.hpp"

namespace tavrel::shell::headless {

namespace {

Json window_json(const WindowState& w) {
    return Json{{"window", w.label},
                {"visible", w.visible},
                {"focused", w.focused},
                {"ignoreCursorEvents", w.ignore_cursor_events},
                {"x", w.position.x},
                {"y", w.position.y},
                {"width", w.size.width},
                {"height", w.size.height},
                {"scale", w.scale_factor}};
}

Json monitor_json(const Monitor& m) {
    return Json{{"name", m.name ? Json(*m.name) : Json()},
                {"x", m.position.x},
                {"y", m.position.y},
                {"width", m.size.width},
                {"height", m.size.height},
                {"scale", m.scale_factor}};
}

// Reads optional members of a control's arguments; the first member of the wrong type is
// remembered as the error.
class Args {
public:
    explicit Args(const Json& json) : json_(json) {}

    // Absent members and explicit nulls both give nothing and are not errors; only a present value
    // that does not convert, such as a text for a number, sets the error, and the first message is
    // kept.
    template <class T>
    std::optional<T> get(const char* key) {
        if (!json_.is_object()) return std::nullopt;
        auto it = json_.find(key);
        if (it == json_.end() || it->is_null()) return std::nullopt;
        try {
            return it->get<T>();
        } catch (const Json::exception&) {
            if (error_.empty()) error_ = std::string("control argument `") + key + "` has the wrong type";
            return std::nullopt;
        }
    }
    bool ok() const { return error_.empty(); }
    Error failure() const { return error(error_); }

private:
    const Json& json_;
    std::string error_;
};

}  // namespace

HeadlessBackend::HeadlessBackend() {
    // One 1920 by 1080 monitor at the origin with scale 1, also primary, so monitor queries answer
    // before any `monitors` control.
    monitors_ = {Monitor{std::string("HEADLESS-1"), {0, 0}, {1920, 1080}, 1.0}};
    primary_ = "HEADLESS-1";
}

HeadlessBackend::~HeadlessBackend() = default;

// --- the desktop

void HeadlessBackend::set_cursor(CursorPosition cursor) {
    std::lock_guard lock(mutex_);
    cursor_ = cursor;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors, std::optional<std::string> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = std::move(primary);
}

// `change` runs with mutex_ held, so it must not call back into methods that take mutex_.
bool HeadlessBackend::update_window(std::string_view label, const std::function<void(WindowState&)>& change) {
    std::lock_guard lock(mutex_);
    WindowState* w = find(label);
    if (!w) return false;
    change(*w);
    return true;
}

std::optional<WindowState> HeadlessBackend::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
        if (w.label == label) return w;
    return std::nullopt;
}

// A null error erases the op's entry, so later calls of that op succeed again.
void HeadlessBackend::fail(std::string_view op, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error)
        failures_[std::string(op)] = *error;
    else
        failures_.erase(std::string(op));
}

std::optional<std::string> HeadlessBackend::failure(std::string_view op) const {
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

WindowState* HeadlessBackend::find(std::string_view label) {
    for (auto& w : windows_)
        if (w.label == label) return &w;
    return nullptr;
}

// --- the main loop

void HeadlessBackend::post(std::function<void()> job) {
    {
        std::lock_guard lock(inbox_mutex_);
        inbox_.push_back(std::move(job));
    }
    // Notifying after the lock is released lets the woken loop take inbox_mutex_ at once.
    inbox_ready_.notify_one();
}

void HeadlessBackend::page_send(std::string window, std::string text, bool local) {
    // The host is looked up when the job runs; if none is attached by then, the message is
    // dropped.
    post([this, window = std::move(window), text = std::move(text), local] {
        if (host_) host_->page_message(window, local, text);
    });
}

void HeadlessBackend::request_close(std::string window) {
    // Goes through the `close` control on the loop, so the host may refuse; the answer is
    // discarded.
    post([this, window = std::move(window)] { (void)control("close", Json{{"window", window}}); });
}

void HeadlessBackend::destroy(std::string window) {
    post([this, window = std::move(window)] { (void)control("destroy", Json{{"window", window}}); });
}

void HeadlessBackend::end(int code) {
    // Queued behind jobs already posted, which still run before the loop sees quit_.
    post([this, code] { quit_impl(code); });
}

void HeadlessBackend::run_queued() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(inbox_mutex_);
        // Swapping empties the inbox in one step, so jobs posted while these run wait for the next
        // pass; clearing woken_ marks the wake as served.
        jobs.swap(inbox_);
        woken_ = false;
    }
    for (auto& job : jobs) job();
    // The host drains after every batch, also when only a wake and no job brought the loop here.
    if (host_) host_->drain();
}

void HeadlessBackend::pump() {
    // Work may post more work (a reply posts its delivery); run until nothing is left, within
    // reason.
    for (int pass = 0; pass < 1000; ++pass) {
        {
            // A pending wake counts as work even with an empty inbox, so a wake alone still gets a
            // drain; the 1000-pass limit stops self-reposting work from spinning forever.
            std::lock_guard lock(inbox_mutex_);
            if (inbox_.empty() && !woken_) return;
        }
        run_queued();
    }
}

void HeadlessBackend::attach_impl(Host& host) { host_ = &host; }

int HeadlessBackend::run_impl() {
    // The ready entry is recorded before any job runs, so a waiter can tell the loop is serving.
    record({Record::Kind::ready});
    for (;;) {
        {
            std::unique_lock lock(inbox_mutex_);
            // Wakes for a quit, a wake or queued work; a quit seen here stops the loop without
            // running what is still queued.
            inbox_ready_.wait(lock, [&] { return quit_ || woken_ || !inbox_.empty(); });
            if (quit_) break;
        }
        run_queued();
        std::lock_guard lock(inbox_mutex_);
        if (quit_) break;
    }
    int code;
    {
        std::lock_guard lock(inbox_mutex_);
        code = exit_code_;
    }
    Record done{Record::Kind::exit};
    done.detail = code;
    record(std::move(done));
    return code;
}

void HeadlessBackend::quit_impl(int code) {
    {
        std::lock_guard lock(inbox_mutex_);
        // Only the first quit counts: a later code does not replace the one already set.
        if (quit_) return;
        quit_ = true;
        exit_code_ = code;
    }
    inbox_ready_.notify_one();
}

void HeadlessBackend::wake_impl() {
    {
        std::lock_guard lock(inbox_mutex_);
        woken_ = true;
    }
    inbox_ready_.notify_one();
}

void HeadlessBackend::deliver_impl(std::string_view window, std::string_view message) {
    Record entry{Record::Kind::page};
    entry.window = std::string(window);
    entry.text = std::string(message);
    record(std::move(entry));
}

// --- window operations

Status HeadlessBackend::create_window_impl(const WindowConfig& config) {
    Record entry{Record::Kind::op};
    entry.window = config.label;
    entry.name = std::string(ops::create);
    {
        std::lock_guard lock(mutex_);
        // An injected failure wins over the duplicate check, and both still leave a failed create
        // entry in the record.
        if (auto e = failure(ops::create)) {
            entry.ok = false;
            entry.error = *e;
        } else if (find(config.label)) {
            entry.ok = false;
            entry.error = "a window labelled " + config.label + " already exists";
        } else {
            WindowState w;
            w.label = config.label;
            w.visible = config.visible;
            // A window created hidden is never focused, whatever config.focus says.
            w.focused = config.visible && config.focus;
            // Missing x or y place the window at 0; width and height round to the nearest pixel,
            // e.g. 799.6 becomes 800.
            w.position = {static_cast<std::int32_t>(config.x.value_or(0)), static_cast<std::int32_t>(config.y.value_or(0))};
            w.size = {static_cast<std::uint32_t>(std::lround(config.width)),
                      static_cast<std::uint32_t>(std::lround(config.height))};
            windows_.push_back(w);
        }
    }
    // ok and error are copied before the entry moves; the record is written after mutex_ is
    // released, so a sink may query the backend.
    bool ok = entry.ok;
    std::string e = entry.error;
    record(std::move(entry));
    if (!ok) return error(e);
    return {};
}

Status HeadlessBackend::change(std::string_view op, std::string_view window, Json detail,
                               const std::function<void(WindowState&)>& apply) {
    Record entry{Record::Kind::op};
    entry.window = std::string(window);
    entry.name = std::string(op);
    entry.detail = std::move(detail);
    {
        std::lock_guard lock(mutex_);
        WindowState* w = find(window);
        // The injected failure is checked before the lookup, so it is reported even for an unknown
        // label; either failure is recorded with its detail.
        if (auto e = failure(op)) {
            entry.ok = false;
            entry.error = *e;
        } else if (!w) {
            entry.ok = false;
            entry.error = "window not found: " + std::string(window);
        } else {
            apply(*w);
        }
    }
    bool ok = entry.ok;
    std::string e = entry.error;
    record(std::move(entry));
    if (!ok) return error(e);
    return {};
}

template <class T, class Read>
Result<T> HeadlessBackend::query(std::string_view op, std::string_view window, Read read) {
    std::lock_guard lock(mutex_);
    if (auto e = failure(op)) return error(*e);
    WindowState* w = find(window);
    if (!w) return error("window not found: " + std::string(window));
    return read(*w);
}

Result<bool> HeadlessBackend::is_visible_impl(std::string_view window) {
    return query<bool>(ops::is_visible, window, [](const WindowState& w) { return w.visible; });
}

Result<Position> HeadlessBackend::outer_position_impl(std::string_view window) {
    return query<Position>(ops::outer_position, window, [](const WindowState& w) { return w.position; });
}

Result<Size> HeadlessBackend::outer_size_impl(std::string_view window) {
    return query<Size>(ops::outer_size, window, [](const WindowState& w) { return w.size; });
}

Result<double> HeadlessBackend::scale_factor_impl(std::string_view window) {
    return query<double>(ops::scale_factor, window, [](const WindowState& w) { return w.scale_factor; });
}

Result<CursorPosition> HeadlessBackend::cursor_position_impl() {
    std::lock_guard lock(mutex_);
    if (auto e = failure(ops::cursor_position)) return error(*e);
    return cursor_;
}

Result<std::vector<Monitor>> HeadlessBackend::monitors_impl() {
    std::lock_guard lock(mutex_);
    if (auto e = failure(ops::monitors)) return error(*e);
    return monitors_;
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor_impl() {
    std::lock_guard lock(mutex_);
    if (auto e = failure(ops::primary_monitor)) return error(*e);
    // No primary, or a primary name matching no monitor in the list, both answer an empty optional
    // rather than an error.
    if (!primary_) return std::optional<Monitor>();
    for (const auto& m : monitors_)
        if (m.name == primary_) return std::optional<Monitor>(m);
    return std::optional<Monitor>();
}

Status HeadlessBackend::show_impl(std::string_view window) {
    return change(ops::show, window, nullptr, [](WindowState& w) { w.visible = true; });
}

Status HeadlessBackend::set_focus_impl(std::string_view window) {
    return change(ops::set_focus, window, nullptr, [](WindowState& w) { w.focused = true; });
}

Status HeadlessBackend::set_position_impl(std::string_view window, Position position) {
    return change(ops::set_position, window, Json{{"x", position.x}, {"y", position.y}},
                  [&](WindowState& w) { w.position = position; });
}

Status HeadlessBackend::set_ignore_cursor_events_impl(std::string_view window, bool ignore) {
    return change(ops::set_ignore_cursor_events, window, ignore,
                  [&](WindowState& w) { w.ignore_cursor_events = ignore; });
}

// --- the record

void HeadlessBackend::record(Record entry) {
    // Each entry carries the thread that made it, so tests can check which thread ran an
    // operation.
    entry.thread = std::this_thread::get_id();
    std::function<void(const Record&)> sink;
    {
        std::lock_guard lock(record_mutex_);
        // The sink is copied under the lock and called after it is released, so a sink may read
        // records() or record again without deadlock.
        sink = sink_;
        if (keep_records_) records_.push_back(entry);
    }
    record_changed_.notify_all();
    if (sink) sink(entry);
}

void HeadlessBackend::keep_records(bool keep) {
    std::lock_guard lock(record_mutex_);
    keep_records_ = keep;
    if (!keep) records_.clear();
}

std::vector<Record> HeadlessBackend::records() const {
    std::lock_guard lock(record_mutex_);
    return records_;
}

void HeadlessBackend::clear_records() {
    std::lock_guard lock(record_mutex_);
    records_.clear();
}

bool HeadlessBackend::wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(record_mutex_);
    // `done` runs with record_mutex_ held against the live records, so it must not call methods
    // that lock it; it is checked before waiting and after each wake.
    return record_changed_.wait_for(lock, timeout, [&] { return done(records_); });
}

void HeadlessBackend::set_sink(std::function<void(const Record&)> sink) {
    std::lock_guard lock(record_mutex_);
    sink_ = std::move(sink);
}

// --- control lines

Result<Json> HeadlessBackend::control(std::string_view name, const Json& args) {
    Args in(args);
    const std::string label = in.get<std::string>("window").value_or("main");

    if (name == "cursor") {
        auto x = in.get<double>("x");
        auto y = in.get<double>("y");
        if (!x || !y) return error("cursor needs numbers `x` and `y`");
        set_cursor({*x, *y});
        return Json();
    }
    if (name == "window") {
        auto visible = in.get<bool>("visible");
        auto focused = in.get<bool>("focused");
        auto x = in.get<std::int32_t>("x");
        auto y = in.get<std::int32_t>("y");
        auto width = in.get<std::uint32_t>("width");
        auto height = in.get<std::uint32_t>("height");
        auto scale = in.get<double>("scale");
        // All members are read before the check, so one wrong type rejects the whole line and
        // nothing changes.
        if (!in.ok()) return in.failure();
        Json state;
        bool known = update_window(label, [&](WindowState& w) {
            if (visible) w.visible = *visible;
            if (focused) w.focused = *focused;
            if (x) w.position.x = *x;
            if (y) w.position.y = *y;
            if (width) w.size.width = *width;
            if (height) w.size.height = *height;
            if (scale) w.scale_factor = *scale;
            // The answer is taken inside the update, under mutex_, so it matches the state just
            // written.
            state = window_json(w);
        });
        if (!known) return error("window not found: " + label);
        return state;
    }
    if (name == "monitors") {
        // args["monitors"] is read only after these checks, so the const access never meets a
        // missing key.
        if (!args.is_object() || !args.contains("monitors") || !args["monitors"].is_array())
            return error("monitors needs an array `monitors`");
        std::vector<Monitor> list;
        for (const auto& m : args["monitors"]) {
            Args one(m);
            // A missing name stays empty, missing coordinates and sizes become 0 and scale becomes
            // 1, e.g. {"width": 800} gives an 800 by 0 monitor at the origin.
            Monitor monitor{one.get<std::string>("name"),
                            {one.get<std::int32_t>("x").value_or(0), one.get<std::int32_t>("y").value_or(0)},
                            {one.get<std::uint32_t>("width").value_or(0), one.get<std::uint32_t>("height").value_or(0)},
                            one.get<double>("scale").value_or(1.0)};
            // One bad monitor rejects the whole line before set_monitors, so the old list stays.
            if (!one.ok()) return one.failure();
            list.push_back(std::move(monitor));
        }
        // primary is not checked against the list; an unknown name makes primary_monitor answer
        // empty.
        auto primary = in.get<std::string>("primary");
        if (!in.ok()) return in.failure();
        set_monitors(std::move(list), primary);
        return Json();
    }
    if (name == "fail") {
        auto op = in.get<std::string>("op");
        auto text = in.get<std::string>("error");
        // A null or absent error passes through as nothing, which clears the op's failure; only
        // `op` is required.
        if (!op || !in.ok()) return error("fail needs a text `op` and a text or null `error`");
        fail(*op, text);
        return Json();
    }
    if (name == "close" || name == "destroy" || name == "page-loaded") {
        if (!in.ok()) return in.failure();
        // The window must exist and a host must be attached before the host is told anything.
        if (!window(label)) return error("window not found: " + label);
        if (!host_) return error("the shell is not attached");
        if (name == "page-loaded") {
            host_->page_loaded(label);
            return Json();
        }
        // Only close asks the host, and a refusal leaves the window in place; destroy skips the
        // question.
        if (name == "close" && !host_->close_requested(label)) return Json{{"closed", false}};
        {
            std::lock_guard lock(mutex_);
            // The window is removed before the destroy entry and the host's notice, so both see it
            // gone; a successful close is also recorded as destroy.
            std::erase_if(windows_, [&](const WindowState& w) { return w.label == label; });
        }
        Record entry{Record::Kind::op};
        entry.window = label;
        entry.name = "destroy";
        record(std::move(entry));
        host_->window_destroyed(label);
        return Json{{"closed", true}};
    }
    if (name == "state") {
        std::lock_guard lock(mutex_);
        Json windows = Json::array();
        for (const auto& w : windows_) windows.push_back(window_json(w));
        Json monitors = Json::array();
        for (const auto& m : monitors_) monitors.push_back(monitor_json(m));
        return Json{{"cursor", {{"x", cursor_.x}, {"y", cursor_.y}}},
                    {"monitors", monitors},
                    {"primary", primary_ ? Json(*primary_) : Json()},
                    {"windows", windows}};
    }
    // Built-in names are matched first, so a registered handler with the same name never runs.
    if (auto answer = controls().run(name, args)) return std::move(*answer);
    return error("unknown control " + std::string(name));
}

}  // namespace tavrel::shell::headless
