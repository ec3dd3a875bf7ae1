/*
 * Turns an HRESULT into readable text, and holds COM interface pointers through their reference
 * counts. hresult_text trims trailing line breaks and spaces from the system's message and pads
 * the code to eight uppercase hex digits, so 5 shows as 0x00000005. ComPtr adds a reference on
 * copy and releases one on reset, reassignment and destruction.
 */
#pragma once
// A failed COM call's result as text: the system's message, then the code as 0xXXXXXXXX.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win/wide.hpp"

namespace tavrel::platform::win {

inline std::string hresult_text(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = n > 0 && buffer ? narrow(std::wstring_view(buffer, n)) : std::string("Unknown error");
    if (buffer) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return message + " (" + code + ")";
}

// Releases a COM interface when it goes out of scope.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    // Copy-and-swap: the argument took its own reference, and the interface held before is
    // released when the argument is destroyed.
    ComPtr& operator=(ComPtr o) {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // Releases any interface held first, so a call that fills this out-parameter does not
    // overwrite a reference that was never released.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace tavrel::platform::win
