#pragma once
// The size of the calling thread's stack, as the system gave it.

#include <cstddef>
#ifndef _WIN32
#include <pthread.h>
#endif

namespace tavrel::test {

#ifdef _WIN32
// Windows only (system_win.cpp): the stack's whole reservation.
std::size_t current_thread_stack_size();
#else
inline std::size_t current_thread_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t stack = 0;
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return stack;
}
#endif

}  // namespace tavrel::test
