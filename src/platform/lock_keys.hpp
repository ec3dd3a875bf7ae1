#pragma once
// The toggle states of the keyboard's three lock keys.

#include <memory>

namespace tavrel::platform {

struct LockKeyStates {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    friend bool operator==(const LockKeyStates&, const LockKeyStates&) = default;
};

class LockKeys {
public:
    virtual ~LockKeys() = default;
    // All off when the state cannot be read.
    virtual LockKeyStates toggles() = 0;
};

// The keyboard of the X session when one answers, else a simulated keyboard whose keys stay
// as set; an executable may bring its own (the headless host).
std::shared_ptr<LockKeys> desktop_lock_keys();
void set_desktop_lock_keys(std::shared_ptr<LockKeys> keys);

}  // namespace tavrel::platform
