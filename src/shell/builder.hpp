#pragma once
// Collects what the shell carries before it exists, then builds it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/events.hpp"
#include "shell/request.hpp"
#include "shell/updater.hpp"

namespace tavrel::shell {

// Runs in the running copy, on the main thread, when a second start handed over to it.
using SecondInstanceFn =
    std::function<void(const App&, std::vector<std::string> args, std::string cwd)>;
using WindowEventHook = std::function<void(const Window&, WindowEvent&)>;
// Runs once on the main thread when the windows exist; an error stops the process.
using SetupHook = std::function<Status(const App&)>;

class Builder {
public:
    explicit Builder(std::unique_ptr<Backend> backend);
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // The start's command line, program first (handed over by the single-instance guard).
    Builder& args(std::vector<std::string> args);
    // One running copy per user: a later start hands its command line and working directory
    // to `on_second` in the running copy and goes no further. For `wait_for_lock` this start
    // only waits for the running copy to let go, and hands over only after that.
    Builder& single_instance(SecondInstanceFn on_second,
                             std::chrono::milliseconds wait_for_lock = std::chrono::milliseconds(0));
    Builder& autostart(std::shared_ptr<Autostart> facility);
    Builder& updater(UpdaterFactory factory);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        states_.emplace_back(typeid(T), std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_window_event(WindowEventHook hook);
    Builder& setup(SetupHook hook);

    // Nothing when a running copy took this start over: the caller then ends with 0.
    Result<std::optional<App>> build(Context context);

private:
    std::unique_ptr<Backend> backend_;
    std::vector<std::string> args_;
    SecondInstanceFn on_second_;
    std::chrono::milliseconds wait_for_lock_{0};
    std::shared_ptr<Autostart> autostart_;
    UpdaterFactory updater_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
    InvokeHandler invoke_;
    WindowEventHook window_hook_;
    SetupHook setup_;
};

}  // namespace tavrel::shell
