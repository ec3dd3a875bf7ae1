#pragma once
// UTF-8 text to and from the UTF-16 the Windows calls take, and paths made from UTF-8 (a
// std::filesystem::path built from a std::string would read it in the ANSI code page).

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf.hpp"

namespace tavrel::platform::win {

inline std::wstring wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
    return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

inline std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(wide(text)); }

// Closes a kernel handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE get() const { return h_; }
    // Hands the handle over; this object no longer closes it.
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace tavrel::platform::win
