#pragma once
// The asynchronous task runtime. Tasks may block for seconds (file copies, HTTP, waits for other
// processes), so a fixed pool could starve: a task that finds no idle thread gets a new one, and
// threads that stay idle for a while end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavrel::shell {

class TaskRuntime {
public:
    explicit TaskRuntime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    TaskRuntime(const TaskRuntime&) = default;
    TaskRuntime& operator=(const TaskRuntime&) = default;

    void spawn(std::function<void()> job) const;
    // Threads alive now (busy or idle).
    std::size_t threads() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::shell
