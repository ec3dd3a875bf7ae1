#pragma once
// Whether a byte string occurs in another: the C library's search where it has one (glibc's is
// much faster on long texts), the standard one elsewhere.

#include <cstring>
#include <string_view>

namespace tavrel::platform {

inline bool contains_bytes(std::string_view text, std::string_view needle) {
#if defined(__GLIBC__)
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
#else
    return text.find(needle) != std::string_view::npos;
#endif
}

}  // namespace tavrel::platform
