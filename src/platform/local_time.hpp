#pragma once
// The calendar time in the user's time zone, safe from any thread.

#include <ctime>

namespace tavrel::platform {

inline std::tm local_time(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    (void)::localtime_s(&local, &when);
#else
    (void)::localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace tavrel::platform
