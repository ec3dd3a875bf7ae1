#pragma once
// The Discord worker: each pass reads the Discord settings, finds the client's pipe and runs one
// session over it, publishing "off", "needs_setup", "no_client" or "error" itself; then it drops
// queued commands and waits 4 seconds.

#include <atomic>
#include <memory>

#include "base/channel.hpp"
#include "base/ports.hpp"
#include "discord/discord_state.hpp"
#include "discord/session.hpp"

namespace tavrel::discord {

class DiscordWorker {
public:
    DiscordWorker(DiscordEnv env, Receiver<DiscordCommand> commands)
        : env_(std::move(env)), commands_(std::move(commands)) {}

    // One pass without the pause after it.
    void pass();
    const DiscordEnv& env() const { return env_; }

private:
    DiscordEnv env_;
    Receiver<DiscordCommand> commands_;
};

// Passes forever, 4 seconds apart.
[[noreturn]] void run_discord_worker(DiscordWorker& worker);

// The product's environment: the user's pipes, token file and data protection, the endpoints
// of the build, the system clock and the language flag.
DiscordEnv product_discord_env(SettingFn setting, EmitFn emit, std::shared_ptr<DiscordControl> control,
                               const std::atomic<bool>& language_tr);

// The thread body.
[[noreturn]] void discord_worker_loop(DiscordEnv env, Receiver<DiscordCommand> commands);

}  // namespace tavrel::discord
