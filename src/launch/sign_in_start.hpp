#pragma once
// The shell's start-at-sign-in facility for this program: the Run value (and the desktop's
// autostart entry) that set_autostart writes, for the running executable, with no arguments.

#include <filesystem>
#include <memory>
#include <optional>

#include "launch/autostart.hpp"
#include "shell/autostart.hpp"

namespace tavrel::lib {

class SignInStart final : public shell::Autostart {
public:
    // `exe`: the executable to start; nothing when the system cannot tell.
    SignInStart(SignInPlaces places, std::optional<std::filesystem::path> exe);

    // On when the Run value exists as text, whatever it points at, and the desktop's entry is
    // there: the rule the setup page's view of the same entry follows.
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

private:
    Status set(bool on);
    SignInPlaces places_;
    std::optional<std::filesystem::path> exe_;
};

// For the current user and the running executable.
std::shared_ptr<shell::Autostart> sign_in_start();

}  // namespace tavrel::lib
