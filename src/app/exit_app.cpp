/*
 * Ends the process with code 0, preferably through the run loop.
 */
#include "app/exit_app.hpp"

#include <cstdlib>

namespace tavrel::lib {

void exit_app(const shell::App& app) {
    if (app.request_exit(0)) return;
    app.cleanup_before_exit();
    std::_Exit(0);
}

}  // namespace tavrel::lib
