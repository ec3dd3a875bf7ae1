/*
 * SystemClock reads the real wall and steady clocks and really sleeps. instance returns one
 * process-wide object, built on first use.
 */
#include "base/clock.hpp"

#include <thread>

namespace tavrel {

int64_t SystemClock::now_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::duration SystemClock::monotonic() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

void SystemClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

}  // namespace tavrel
