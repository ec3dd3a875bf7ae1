#include "platform/large_pages.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace tavrel::platform {

// Aligned to a huge page and marked for them; the kernel backs it with huge pages when it has
// them free, with ordinary ones otherwise.
void* allocate_pages(std::size_t bytes) {
    void* p = std::aligned_alloc(huge_page_bytes, bytes);
    if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void free_pages(void* p) { std::free(p); }

}  // namespace tavrel::platform
