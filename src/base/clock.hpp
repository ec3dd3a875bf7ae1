#pragma once
// Time as workers see it: a wall clock in Unix milliseconds and a monotonic clock, both behind
// one interface so tests drive passes with a manual clock instead of sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrel {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time, Unix milliseconds (UTC).
    virtual int64_t now_unix_ms() = 0;
    // Monotonic time since an arbitrary start.
    virtual std::chrono::steady_clock::duration monotonic() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

class SystemClock final : public Clock {
public:
    int64_t now_unix_ms() override;
    std::chrono::steady_clock::duration monotonic() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    static SystemClock& instance();
};

// Tests: time moves only when told; sleeping advances it at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t start_unix_ms = 1'700'000'000'000) : unix_ms_(start_unix_ms) {}
    int64_t now_unix_ms() override { return unix_ms_.load() + elapsed_ns_.load() / 1'000'000; }
    std::chrono::steady_clock::duration monotonic() override {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(elapsed_ns_.load()));
    }
    void sleep_for(std::chrono::nanoseconds d) override { advance(d); }
    void advance(std::chrono::nanoseconds d) { elapsed_ns_ += d.count(); }

private:
    std::atomic<int64_t> unix_ms_;
    std::atomic<int64_t> elapsed_ns_{0};
};

}  // namespace tavrel
