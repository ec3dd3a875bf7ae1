#pragma once
// Memory for the large tables and buffers a scan reads through many times, in whole huge pages
// where the system gives them, so the reads keep hitting the address cache.

#include <cstddef>

namespace tavrel::platform {

inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// `bytes` (a multiple of huge_page_bytes) left uninitialised; nullptr when there is no memory
// for it.
void* allocate_pages(std::size_t bytes);
// Frees what allocate_pages gave.
void free_pages(void* p);

}  // namespace tavrel::platform
