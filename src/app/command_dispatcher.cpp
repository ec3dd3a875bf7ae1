/*
 * Routes shell invoke requests by name through a fixed command table, each entry saying where its
 * body runs: inline on the receiving thread, on the task runtime, or one at a time through
 * SETTINGS_QUEUE. A body gets a Call that bundles the request, the shared CommandEnv and a
 * CommandArgs over the request. It decodes its arguments in order and returns JSON or an Error.
 * carry_out resolves or rejects the reply from that result, turning a thrown std::exception into a
 * rejection. CommandEnv holds every process dependency; make_command_dispatcher shares one copy
 * among all calls, and an unknown name makes the handler return false.
 */
#include "app/command_dispatcher.hpp"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "app/command_args.hpp"
#include "app/exit_app.hpp"
#include "app/hit_region.hpp"
#include "app/second_start.hpp"
#include "base/log.hpp"
#include "config/app_context.hpp"
#include "discord/discord_state.hpp"
#include "launch/settings_commands.hpp"
#include "launch/system_commands.hpp"
#include "limits/limits_record.hpp"
#include "notifications/notification_access.hpp"
#include "platform/executable_file.hpp"
#include "program/flags.hpp"
#include "settings/settings.hpp"
#include "tavrel_build_settings.hpp"

namespace tavrel::lib {

namespace {

// Holds references only, so a Call is valid only while its request and env live; carry_out builds
// one per run.
struct Call {
    const shell::Request& request;
    const CommandEnv& env;
    CommandArgs args;
    const shell::App& app() const { return request.app; }
};

using Body = Result<Json> (*)(const Call&);

// Decides which thread carries out a command; the choice is fixed per command in kCommands.
enum class Runs {
    inline_,        // on the receiving thread, before the dispatcher returns
    task,           // on the task runtime
    settings_task,  // on the task runtime, one after another through SETTINGS_QUEUE
};

// A plain aggregate of a name view, a run mode and a function pointer, so the whole table can be
// constexpr.
struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

// Bodies. Each decodes its arguments in the table's order; the first failure is the answer.

Result<Json> get_settings(const Call& c) {
    // The store is managed by setup in every launch mode; the answer is a snapshot, not a live
    // view.
    auto store = c.args.state<settings::Settings>("state");
    if (!store) return Error{store.error()};
    return Json((*store)->snapshot());
}

// The state is checked before the value, so a request missing both is rejected for the state.
Result<Json> set_settings(const Call& c) {
    auto store = c.args.state<settings::Settings>("state");
    if (!store) return Error{store.error()};
    auto value = c.args.value("value");
    if (!value) return Error{value.error()};
    if (Status done = lib::set_settings(c.app(), **store, **value); !done)
        return Error{done.error()};
    return Json(nullptr);
}

// Returns the flag and clears it in one atomic exchange, so only one caller sees true for each
// time it was raised.
Result<Json> take_pending_settings(const Call&) { return Json(common::PENDING_SETTINGS.exchange(false)); }

// The region state is decoded before the rectangle, following the table's argument order.
Result<Json> set_hit_region(const Call& c) {
    auto region = c.args.state<HitRegion>("state");
    if (!region) return Error{region.error()};
    auto rect = c.args.rect("rect");
    if (!rect) return Error{rect.error()};
    (*region)->set(*rect);
    // The window keeps it too, for a window system whose click-through needs it.
    if (auto main = c.app().get_window(config::MAIN_WINDOW))
        (void)main->set_hit_rect({rect->x, rect->y, rect->w, rect->h});
    return Json(nullptr);
}

Result<Json> open_settings(const Call& c) {
    c.env.open_settings(c.app());
    return Json(nullptr);
}

// quit_app differs from setup_quit only in logging why the process ends.
Result<Json> quit_app(const Call& c) {
    diag("quit from settings");
    c.env.exit(c.app());
    return Json(nullptr);
}

Result<Json> setup_quit(const Call& c) {
    c.env.exit(c.app());
    return Json(nullptr);
}

Result<Json> list_monitors(const Call& c) { return lib::list_monitors(c.app()); }

// The level is converted by system::volume_level before it is sent as SetLevel.
Result<Json> set_volume(const Call& c) {
    auto level = c.args.number("level");
    if (!level) return Error{level.error()};
    // Outside App mode there is no queue and nothing happens.
    c.env.volume->send(system::VolumeCommand::SetLevel, system::volume_level(*level));
    return Json(nullptr);
}

Result<Json> setup_info(const Call& c) {
    return lib::setup_info(c.app(), c.env.launch_mode(), c.env.registry(), c.env.install_dir());
}

Result<Json> open_notification_privacy(const Call& c) {
    (void)c.env.launcher()->open(NOTIFICATION_PRIVACY_PAGE);  // a failure to start is ignored
    return Json(nullptr);
}

// Only "site" and "discord" open an address; any other target resolves with null and does nothing.
Result<Json> open_link(const Call& c) {
    auto target = c.args.text("target");
    if (!target) return Error{target.error()};
    std::string_view address;
    if (*target == "site") address = config::site_url;
    if (*target == "discord") address = config::discord_url;
    if (!address.empty()) (void)c.env.launcher()->open(address);
    return Json(nullptr);
}

Result<Json> get_limits(const Call& c) {
    auto state = c.args.state<limits::LimitsState>("state");
    if (!state) return Error{state.error()};
    return limits::get_limits(**state);
}

// Reads the control's current state and converts it to the JSON the page expects.
Result<Json> get_discord(const Call& c) {
    auto ctl = c.args.state<discord::DiscordControl>("ctl");
    if (!ctl) return Error{ctl.error()};
    return discord::discord_state_json((*ctl)->state());
}

// Unknown actions are not an error: the call still resolves with null.
Result<Json> discord_command(const Call& c) {
    auto ctl = c.args.state<discord::DiscordControl>("ctl");
    if (!ctl) return Error{ctl.error()};
    auto action = c.args.text("action");
    if (!action) return Error{action.error()};
    // Any other text sends nothing; the worker's answer to a send is not awaited.
    if (auto command = discord::discord_command_for(*action)) (void)(*ctl)->send(*command);
    return Json(nullptr);
}

// positionMs is optional; media_command_item checks it together with the action, and its error is
// reported under the key positionMs.
Result<Json> media_command(const Call& c) {
    auto sender = c.args.state<MediaCommands>("state");
    if (!sender) return Error{sender.error()};
    auto action = c.args.text("action");
    if (!action) return Error{action.error()};
    auto position = c.args.optional("positionMs");
    if (!position) return Error{position.error()};
    auto item = media::media_command_item(*action, *position);
    if (!item) return c.args.invalid("positionMs", item.error());
    (void)(*sender)->send(*item);  // the media loop has ended: dropped without a word
    return Json(nullptr);
}

Result<Json> notification_access(const Call& c) {
    auto access = c.args.state<notifications::NotificationAccess>("state");
    if (!access) return Error{access.error()};
    return Json((*access)->get());
}

// Each installer step is forwarded to the page as a setup-step event through this app.
installer::StepFn step_emitter(const shell::App& app) {
    return [app](std::string_view step) { installer::emit_setup_step(app, step); };
}

// Arguments are decoded as settings, autostart, then choices; each [pointer, value] pair becomes
// an installer::Choice, keeping list order.
Result<Json> install(const Call& c) {
    auto store = c.args.state<settings::Settings>("settings");
    if (!store) return Error{store.error()};
    auto autostart = c.args.boolean("autostart");
    if (!autostart) return Error{autostart.error()};
    auto pairs = c.args.pairs("choices");
    if (!pairs) return Error{pairs.error()};
    std::vector<installer::Choice> choices;
    for (auto& [pointer, value] : *pairs) choices.push_back({std::move(pointer), std::move(value)});
    if (Status done = installer::install(c.env.installer(c.app()), **store, *autostart, choices,
                                         step_emitter(c.app()));
        !done)
        return Error{done.error()};
    return Json(nullptr);
}

// Only keepSettings is read; the installer environment is built for this app on each call.
Result<Json> uninstall(const Call& c) {
    auto keep = c.args.boolean("keepSettings");
    if (!keep) return Error{keep.error()};
    if (Status done = installer::uninstall(c.env.installer(c.app()), *keep, step_emitter(c.app()));
        !done)
        return Error{done.error()};
    return Json(nullptr);
}

// exit runs only after the installed copy has started, so on failure the rejection reaches the
// page.
Result<Json> launch_installed(const Call& c) {
    // When the copy cannot start, this process stays: the page shows why.
    if (Status started = installer::launch_installed(c.env.installer(c.app())); !started)
        return Error{started.error()};
    c.env.exit(c.app());
    return Json(nullptr);
}
// Reports through the launch mode and this app's update cycle environment; the updater builds the
// answer.
Result<Json> check_update(const Call& c) {
    return updater::check_update(c.env.launch_mode(), c.env.update_cycle(c.app()));
}

// The exit callback captures `c` by reference; it may be called only while this body is running.
Result<Json> restart_to_update(const Call& c) {
    return updater::restart_to_update(c.env.install_dir(), c.env.start_detached, [&] { c.env.exit(c.app()); });
}

Result<Json> get_changelog(const Call& c) { return updater::get_changelog(c.env.changelog_path()); }

// Order matters only among names of equal length: within one length the first matching entry wins.
constexpr std::array kCommands = {
    Command{"get_settings", Runs::inline_, get_settings},
    Command{"set_settings", Runs::settings_task, set_settings},
    Command{"take_pending_settings", Runs::inline_, take_pending_settings},
    Command{"set_hit_region", Runs::inline_, set_hit_region},
    Command{"open_settings", Runs::task, open_settings},
    Command{"quit_app", Runs::inline_, quit_app},
    Command{"setup_quit", Runs::inline_, setup_quit},
    Command{"list_monitors", Runs::inline_, list_monitors},
    Command{"set_volume", Runs::inline_, set_volume},
    Command{"setup_info", Runs::inline_, setup_info},
    Command{"open_notification_privacy", Runs::task, open_notification_privacy},
    Command{"open_link", Runs::task, open_link},
    Command{"get_limits", Runs::inline_, get_limits},
    Command{"get_discord", Runs::inline_, get_discord},
    Command{"discord_command", Runs::inline_, discord_command},
    Command{"media_command", Runs::inline_, media_command},
    Command{"notification_access", Runs::inline_, notification_access},
    Command{"install", Runs::task, install},
    Command{"uninstall", Runs::task, uninstall},
    Command{"launch_installed", Runs::task, launch_installed},
    Command{"check_update", Runs::task, check_update},
    Command{"restart_to_update", Runs::task, restart_to_update},
    Command{"get_changelog", Runs::inline_, get_changelog},
};

// By length first: a name of a length no command has is unknown without a comparison.
const Command* find_command(std::string_view name) {
    // Must be at least the longest name in kCommands, "open_notification_privacy" at 25
    // characters, because the table is indexed by name length.
    constexpr size_t kLongest = 25;
    // Built once on first use; C++ makes the initialisation of a function-local static
    // thread-safe, so concurrent first calls are fine.
    static const auto by_length = [] {
        std::array<std::vector<const Command*>, kLongest + 1> table;
        for (const auto& c : kCommands) table[c.name.size()].push_back(&c);
        return table;
    }();
    // A name of 26 or more characters is unknown at once, and so is a length with no bucket
    // entries.
    if (name.size() >= by_length.size()) return nullptr;
    for (const Command* c : by_length[name.size()])
        if (c->name == name) return c;
    return nullptr;
}

// Runs the body and answers; nothing thrown inside a body escapes into the reply's thread.
void carry_out(const Command& command, const shell::Request& request, const CommandEnv& env) {
    // Starts as a null success and is always overwritten by the body's result or by the caught
    // exception's text.
    Result<Json> result = Json(nullptr);
    try {
        result = command.body(Call{request, env, CommandArgs(request)});
    } catch (const std::exception& e) {
        result = error(e.what());
    }
    if (result)
        request.reply.resolve(*result);
    else
        request.reply.reject(result.error());
}

}  // namespace

// Each dependency is a function or pointer, so tests can replace any one without touching the
// rest.
CommandEnv CommandEnv::from_process() {
    CommandEnv env;
    env.launch_mode = [] { return LAUNCH_MODE.get(); };
    env.registry = [] { return platform::Registry::current_user(); };
    env.launcher = [] { return platform::desktop_launcher(); };
    env.volume = &system::VOLUME_COMMANDS;
    env.exit = exit_app;
    env.open_settings = open_settings_window;
    // The installer environment is built on each call from the running app's version.
    env.installer = [](const shell::App& app) {
        return installer::InstallerEnv::from_process(app.version());
    };
    env.install_dir = [] { return lib::install_dir(); };
    env.start_detached = platform::start_detached;
    env.update_cycle = updater::CycleEnv::for_app;
    env.changelog_path = [] { return updater::changelog_path(); };
    return env;
}

shell::InvokeHandler make_command_dispatcher(CommandEnv env) {
    // Shared and const, so every queued task keeps the environment alive even after the handler
    // itself is gone.
    auto shared = std::make_shared<const CommandEnv>(std::move(env));
    return [shared](shell::Request request) {
        const Command* command = find_command(request.name);
        // A name missing from the table returns false without replying to the request.
        if (!command) return false;
        switch (command->runs) {
            case Runs::inline_:
                // Runs before the handler returns, on the thread that received the request.
                carry_out(*command, request, *shared);
                break;
            case Runs::task: {
                // Moved, never copied: copying walks the arguments recursively, and a deep one
                // would overflow the stack before its command could refuse it.
                const shell::App app = request.app;
                app.spawn_task([command, request = std::move(request), shared] {
                    carry_out(*command, request, *shared);
                });
                break;
            }
            case Runs::settings_task: {
                // Queued here, on the receiving thread, so the queue's order is the order of
                // arrival.
                const shell::App app = request.app;
                // Each push takes the queue named SETTINGS_QUEUE, so settings writes run one at a
                // time, in arrival order.
                app.serial_queue(SETTINGS_QUEUE).push([command, request = std::move(request), shared] {
                    carry_out(*command, request, *shared);
                });
                break;
            }
        }
        // True for every known command, whether it has already answered or only been queued.
        return true;
    };
}

bool command_dispatcher(shell::Request request) {
    // The handler and its environment are built on the first call and reused by every later
    // request.
    static const shell::InvokeHandler handler = make_command_dispatcher();
    return handler(std::move(request));
}

// Names come out in table order, one per entry.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& c : kCommands) names.push_back(c.name);
    return names;
}

}  // namespace tavrel::lib
