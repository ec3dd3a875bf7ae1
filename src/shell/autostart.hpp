#pragma once
// The start-at-sign-in facility: whether the running executable starts when the user signs in,
// and switching that on or off.

#include "base/result.hpp"

namespace tavrel::shell {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

}  // namespace tavrel::shell
