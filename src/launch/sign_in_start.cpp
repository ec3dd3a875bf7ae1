/*
 * Adapts the sign-in functions to the shell's Autostart interface for a fixed pair of places and a
 * fixed executable path. enable and disable share one path that refuses to act without that path.
 */
#include "launch/sign_in_start.hpp"

#include "launch/autostart.hpp"
#include "platform/process.hpp"

namespace tavrel::lib {

SignInStart::SignInStart(SignInPlaces places, std::optional<std::filesystem::path> exe)
    : places_(std::move(places)), exe_(std::move(exe)) {}

// The bool converts to a successful Result, so this question never reports an error.
Result<bool> SignInStart::is_enabled() { return autostart_registered(places_); }

Status SignInStart::enable() { return set(true); }

Status SignInStart::disable() { return set(false); }

Status SignInStart::set(bool on) {
    // Checked before anything is touched, so without a path neither enabling nor disabling changes
    // either place.
    if (!exe_) return error("the running executable's path is unknown");
    return set_autostart(places_, *exe_, on);
}

std::shared_ptr<shell::Autostart> sign_in_start() {
    return std::make_shared<SignInStart>(SignInPlaces::current_user(), platform::current_exe());
}

}  // namespace tavrel::lib
