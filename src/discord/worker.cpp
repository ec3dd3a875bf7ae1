/*
 * Runs the Discord side as a loop of passes. Each pass reads the settings, chooses between off,
 * needs-setup and a live session, and publishes the outcome through the environment. A session
 * borrows the worker's environment and command receiver, so both must live as long as it runs.
 * After every pass, whatever its outcome, queued commands are drained, and the loop sleeps
 * PASS_PAUSE before the next try.
 */
#include "discord/worker.hpp"

#include "base/log.hpp"
#include "base/utf.hpp"

namespace tavrel::discord {

void DiscordWorker::pass() {
    const auto module = env_.setting("/modules/discord");
    // Only a boolean true turns the module on; a missing or non-boolean setting counts as off.
    const bool on = module && module->is_boolean() && module->get<bool>();
    const bool custom = setting_text(env_.setting, "/discord/mode") == "custom";

    if (!on) {
        env_.publish(worker_state("off"));
    } else {
        std::string client_id(STREAMKIT_CLIENT_ID), client_secret;
        bool ready = true;
        // Custom mode needs both trimmed values. StreamKit mode keeps the fixed client id with an
        // empty secret, and the session learns which mode it is in through !custom.
        if (custom) {
            client_id = std::string(trim_unicode_whitespace(setting_text(env_.setting, "/discord/clientId")));
            client_secret = std::string(trim_unicode_whitespace(setting_text(env_.setting, "/discord/clientSecret")));
            if (client_id.empty() || client_secret.empty()) {
                env_.publish(worker_state("needs_setup"));
                ready = false;
            }
        }
        if (ready) {
            if (auto pipe = open_rpc_pipe(env_.open_pipe)) {
                RpcSession session(env_, std::move(*pipe), commands_, std::move(client_id), std::move(client_secret),
                                   !custom);
                Status ended = run_rpc_session(session);
                // An ok end means the settings changed, so nothing is published here and the next
                // pass picks up the new settings.
                if (!ended) {
                    diag("discord: " + ended.error());
                    env_.publish(worker_state("error", ended.error()));
                }
            } else {
                env_.publish(worker_state("no_client"));
            }
        }
    }
    // What was asked while no session could carry it out is dropped.
    DiscordCommand dropped{};
    while (commands_.try_recv(dropped) == RecvStatus::item) {
    }
}

void run_discord_worker(DiscordWorker& worker) {
    for (;;) {
        worker.pass();
        worker.env().clock->sleep_for(PASS_PAUSE);
    }
}

DiscordEnv product_discord_env(SettingFn setting, EmitFn emit, std::shared_ptr<DiscordControl> control,
                               const std::atomic<bool>& language_tr) {
    DiscordEnv env;
    env.setting = std::move(setting);
    env.emit = std::move(emit);
    env.control = std::move(control);
    env.clock = &SystemClock::instance();
    env.open_pipe = [](std::string_view name) { return platform::open_local_pipe(name); };
    env.protection = platform::DataProtection::current_user();
    env.token_path = discord_token_path();
    env.endpoints = DiscordEndpoints::product();
    // Only the address is kept, so the atomic must outlive the environment and every session that
    // reads it.
    env.language_tr = &language_tr;
    return env;
}

void discord_worker_loop(DiscordEnv env, Receiver<DiscordCommand> commands) {
    DiscordWorker worker(std::move(env), std::move(commands));
    run_discord_worker(worker);
}

}  // namespace tavrel::discord
