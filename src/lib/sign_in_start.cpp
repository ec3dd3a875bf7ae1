/*
 * Adapts the registry-only sign-in functions to the shell's Autostart interface for one registry
 * and a fixed executable path. enable and disable share one path that refuses to act without that
 * path.
 */
#include "lib/sign_in_start.hpp"

#include "lib/autostart.hpp"
#include "platform/process.hpp"

namespace tavrel::lib {

SignInStart::SignInStart(platform::Registry registry, std::optional<std::filesystem::path> exe)
    : registry_(std::move(registry)), exe_(std::move(exe)) {}

// The bool converts to a successful Result, so the question itself never fails.
Result<bool> SignInStart::is_enabled() { return autostart_registered(registry_); }

Status SignInStart::enable() { return set(true); }

Status SignInStart::disable() { return set(false); }

Status SignInStart::set(bool on) {
    // Checked before the registry is touched, so without a known path even disabling changes
    // nothing.
    if (!exe_) return error("the running executable's path is unknown");
    return set_autostart(registry_, *exe_, on);
}

std::shared_ptr<shell::Autostart> sign_in_start() {
    return std::make_shared<SignInStart>(platform::Registry::current_user(), platform::current_exe());
}

}  // namespace tavrel::lib
