#pragma once
// The lock keys of an X11 session: the keyboard's "Caps Lock", "Num Lock" and "Scroll Lock"
// indicators as XKB keeps them. The server announces every change of them on the connection,
// so a look asks it only after such an announcement.

#include <memory>

#include "platform/lock_keys.hpp"

namespace tavrel::platform {

class X11LockKeys final : public LockKeys {
public:
    // Connects to `display` (nullptr: $DISPLAY); nothing when no X server answers or it has
    // no keyboard extension.
    static std::unique_ptr<X11LockKeys> open(const char* display = nullptr);
    ~X11LockKeys() override;

    // For one thread at a time.
    LockKeyStates toggles() override;

    struct Impl;

private:
    explicit X11LockKeys(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::platform
