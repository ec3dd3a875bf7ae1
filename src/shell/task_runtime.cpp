/*
 * Runs jobs on detached worker threads that share one State through a shared_ptr, so workers
 * outlive the runtime's copies. spawn queues a job, then either wakes an idle worker or starts a
 * new one. Each worker takes jobs under the mutex, runs them unlocked, and ends once it has waited
 * idle_timeout with nothing queued.
 */
#include "shell/task_runtime.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/log.hpp"

namespace tavrel::shell {

// One mutex guards every field; threads counts live workers, idle those waiting on ready.
struct TaskRuntime::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::chrono::milliseconds idle_timeout;
};

namespace {

// Swallowing exceptions keeps an escaping one from terminating the whole process through the
// worker thread.
void run_job(std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        diag(std::string("task failed: ") + e.what());
    } catch (...) {
        diag("task failed");
    }
}

void worker(std::shared_ptr<TaskRuntime::State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (state->jobs.empty()) {
            ++state->idle;
            // Returns false only when the timeout passed with the queue still empty.
            bool woke = state->ready.wait_for(lock, state->idle_timeout,
                                              [&] { return !state->jobs.empty(); });
            --state->idle;
            if (!woke) {
                --state->threads;
                return;
            }
        }
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        run_job(job);
        job = nullptr;  // captures go before the thread counts as idle again
        lock.lock();
    }
}

}  // namespace

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_timeout)
    : state_(std::make_shared<State>()) {
    state_->idle_timeout = idle_timeout;
}

void TaskRuntime::spawn(std::function<void()> job) const {
    std::unique_lock lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    // With 2 idle workers, a second queued job still only notifies; a third starts a thread.
    if (state_->jobs.size() <= state_->idle) {
        state_->ready.notify_one();
        return;
    }
    ++state_->threads;
    try {
        std::thread(worker, state_).detach();
    } catch (const std::system_error& e) {
        --state_->threads;
        // With other threads alive the job waits for one of them; with none it could never run.
        if (state_->threads == 0) {
            diag(std::string("unable to start a task thread: ") + e.what());
            std::abort();
        }
    }
}

std::size_t TaskRuntime::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace tavrel::shell
