#pragma once
// Opens an address or a system settings page with the desktop's default handler. The handler
// is started as a program with an argument list (never through a shell) and not waited for.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Fails when the handler cannot be started; what it does afterwards is its own affair.
    virtual Status open(std::string_view target) = 0;
};

// Starts `program` (looked up on PATH) with `args`, its standard input from /dev/null and no
// descriptor of ours but the standard ones; reaped in the background.
Status spawn_program(const std::string& program, const std::vector<std::string>& args);

// The launcher of this process: xdg-open unless an executable brought its own.
std::shared_ptr<Launcher> desktop_launcher();
void set_desktop_launcher(std::shared_ptr<Launcher> launcher);

}  // namespace tavrel::platform
