#pragma once
// A backend without a window system: the desktop it reports (cursor, monitors, each window's
// visibility, position, size and scale) is whatever it is told, any operation can be made to
// fail, and it records every window operation it carries out and every message it hands to a
// page, in order. C++ tests use it in-process as the fake shell; the headless host drives it
// over JSON lines (stdio_host.hpp).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "shell/backend.hpp"

namespace tavrel::shell::headless {

struct WindowState {
    std::string label;
    bool visible = false;
    bool focused = false;
    bool ignore_cursor_events = false;
    Position position;
    Size size;  // physical pixels
    double scale_factor = 1.0;
};

// One entry of the record.
struct Record {
    enum class Kind {
        op,     // a window operation that changes something (queries are not recorded)
        page,   // a message handed to a page: `text` is its JSON
        ready,  // the loop started serving (the setup hook has returned)
        exit,   // the loop ended: `detail` is the code
    };
    Kind kind = Kind::op;
    std::string window;
    std::string name;  // op: "create", "show", "set_focus", "set_position", "set_ignore_cursor_events"
    Json detail;       // op: its argument ({"x","y"} or a bool), else null
    std::string text;
    bool ok = true;
    std::string error;  // when the operation was made to fail
    std::thread::id thread;
};

// The names operations go by, for failure injection and the record.
namespace ops {
inline constexpr std::string_view create = "create";
inline constexpr std::string_view is_visible = "is_visible";
inline constexpr std::string_view cursor_position = "cursor_position";
inline constexpr std::string_view outer_position = "outer_position";
inline constexpr std::string_view outer_size = "outer_size";
inline constexpr std::string_view scale_factor = "scale_factor";
inline constexpr std::string_view monitors = "monitors";
inline constexpr std::string_view primary_monitor = "primary_monitor";
inline constexpr std::string_view show = "show";
inline constexpr std::string_view set_focus = "set_focus";
inline constexpr std::string_view set_position = "set_position";
inline constexpr std::string_view set_ignore_cursor_events = "set_ignore_cursor_events";
}  // namespace ops

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // --- the desktop, from any thread
    void set_cursor(CursorPosition cursor);
    void set_monitors(std::vector<Monitor> monitors, std::optional<std::string> primary);
    // Changes a window's state as the window system would report it; false when unknown.
    bool update_window(std::string_view label, const std::function<void(WindowState&)>& change);
    std::optional<WindowState> window(std::string_view label) const;
    // Every later call of `op` fails with `error`; nothing clears the failure.
    void fail(std::string_view op, std::optional<std::string> error);

    // --- what reaches the main loop, from any thread
    void post(std::function<void()> job);
    // A message from the page of `window`.
    void page_send(std::string window, std::string text, bool local = true);
    // The user closes `window`: the window-event hook may refuse.
    void request_close(std::string window);
    // The window system destroys `window` without asking.
    void destroy(std::string window);
    // Ends the loop with `code` without an exit request (the controlling side is gone).
    void end(int code);

    // Runs what is queued, on the calling thread, without running the loop. For tests that
    // drive the shell step by step on their main thread.
    void pump();

    // --- the record
    void keep_records(bool keep);
    std::vector<Record> records() const;
    void clear_records();
    // Waits until `done` holds for the record (or the timeout passes); true when it held.
    bool wait_for(const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Sees every record as it is made, on the thread that makes it.
    void set_sink(std::function<void(const Record&)> sink);

    // The built-in control lines of the headless host (see stdio_host.hpp). Main thread.
    Result<Json> control(std::string_view name, const Json& args);

protected:
    void attach_impl(Host& host) override;
    Status create_window_impl(const WindowConfig& config) override;
    int run_impl() override;
    void quit_impl(int code) override;
    void wake_impl() override;
    void deliver_impl(std::string_view window, std::string_view message) override;

    Result<bool> is_visible_impl(std::string_view window) override;
    Result<CursorPosition> cursor_position_impl() override;
    Result<Position> outer_position_impl(std::string_view window) override;
    Result<Size> outer_size_impl(std::string_view window) override;
    Result<double> scale_factor_impl(std::string_view window) override;
    Result<std::vector<Monitor>> monitors_impl() override;
    Result<std::optional<Monitor>> primary_monitor_impl() override;
    Status show_impl(std::string_view window) override;
    Status set_focus_impl(std::string_view window) override;
    Status set_position_impl(std::string_view window, Position position) override;
    Status set_ignore_cursor_events_impl(std::string_view window, bool ignore) override;

private:
    std::optional<std::string> failure(std::string_view op) const;  // mutex_ held
    WindowState* find(std::string_view label);                       // mutex_ held
    template <class T, class Read>
    Result<T> query(std::string_view op, std::string_view window, Read read);
    Status change(std::string_view op, std::string_view window, Json detail,
                  const std::function<void(WindowState&)>& apply);
    void record(Record entry);
    void run_queued();

    Host* host_ = nullptr;

    mutable std::mutex mutex_;
    CursorPosition cursor_;
    std::vector<Monitor> monitors_;
    std::optional<std::string> primary_;
    std::vector<WindowState> windows_;
    std::map<std::string, std::string, std::less<>> failures_;

    std::mutex inbox_mutex_;
    std::condition_variable inbox_ready_;
    std::deque<std::function<void()>> inbox_;
    bool woken_ = false;
    bool quit_ = false;
    int exit_code_ = 0;

    mutable std::mutex record_mutex_;
    mutable std::condition_variable record_changed_;
    bool keep_records_ = true;
    std::vector<Record> records_;
    std::function<void(const Record&)> sink_;
};

}  // namespace tavrel::shell::headless
