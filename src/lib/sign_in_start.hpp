#pragma once
// The shell's start-at-sign-in facility for this program: the Run value that set_autostart
// writes, for the running executable, with no arguments.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/registry.hpp"
#include "shell/autostart.hpp"

namespace tavrel::lib {

class SignInStart final : public shell::Autostart {
public:
    // `exe`: the executable to start; nothing when the system cannot tell.
    SignInStart(platform::Registry registry, std::optional<std::filesystem::path> exe);

    // On when the Run value exists as text, whatever it points at: the rule the setup page's
    // view of the same entry follows.
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

private:
    Status set(bool on);
    platform::Registry registry_;
    std::optional<std::filesystem::path> exe_;
};

// For the current user and the running executable.
std::shared_ptr<shell::Autostart> sign_in_start();

}  // namespace tavrel::lib
