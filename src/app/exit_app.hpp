#pragma once
// The program's one way to end: an exit request with code 0 to the run loop.

#include "shell/app.hpp"

namespace tavrel::lib {

// Posts the request and returns at once. Only when the loop is already gone: the shell's
// clean-up, then the process ends with 0 on the spot.
void exit_app(const shell::App& app);

}  // namespace tavrel::lib
