#include "platform/large_pages.hpp"

#include <windows.h>

namespace tavrel::platform {

// Large pages need a privilege an ordinary user does not hold: ordinary pages, reserved and
// committed in one piece.
void* allocate_pages(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void free_pages(void* p) {
    if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace tavrel::platform
