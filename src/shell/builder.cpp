/*
 * Gathers the shell's parts through chainable setters, each of which stores one value and returns
 * the builder, and then `build` turns them into a running core. When a second-instance callback
 * was set, `build` first tries to become the single running copy. A start that was handed over
 * returns an empty optional, while a failure to get the guard is only logged. It then moves the
 * backend, context, args, managed states and hooks into a shared AppCore. The guard, now owned by
 * that core, forwards later starts' command lines to the callback through the core's post queue.
 */
#include "shell/builder.hpp"

#include <unistd.h>

#include <filesystem>

#include "base/log.hpp"
#include "shell/app_core.hpp"
#include "shell/single_instance.hpp"

namespace tavrel::shell {

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::args(std::vector<std::string> args) {
    args_ = std::move(args);
    return *this;
}
Builder& Builder::single_instance(SecondInstanceFn on_second, std::chrono::milliseconds wait_for_lock) {
    on_second_ = std::move(on_second);
    wait_for_lock_ = wait_for_lock;
    return *this;
}
Builder& Builder::autostart(std::shared_ptr<Autostart> facility) {
    autostart_ = std::move(facility);
    return *this;
}
Builder& Builder::updater(UpdaterFactory factory) {
    updater_ = std::move(factory);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    window_hook_ = std::move(hook);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

namespace {

// Empty when the working directory can't be read; the error_code overload keeps that failure from
// throwing and from stopping the handover.
std::string current_dir() {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    return ec ? std::string() : dir.string();
}

}  // namespace

Result<std::optional<App>> Builder::build(Context context) {
    // `backend_` is moved out further down, so calling `build` a second time on the same builder
    // ends here.
    if (!backend_) return error("the builder has no backend");

    std::unique_ptr<InstanceGuard> guard;
    if (on_second_) {
        auto dir = runtime_dir(context.identity.identifier);
        // A runtime-directory error is turned into a failed acquisition, so both failures take the
        // same logging path below; the handover payload copies `args_` before it is moved into the
        // core.
        auto acquired = dir ? InstanceGuard::acquire(*dir, context.identity.identifier, {args_, current_dir()},
                                                         std::chrono::seconds(3), wait_for_lock_)
                            : Result<InstanceGuard::Acquired>(error(dir.error()));
        if (!acquired) {
            // Better one copy too many than none at all.
            diag("single instance: " + acquired.error());
        } else if (acquired->handed_over) {
            // The running copy has taken this start's command line; the empty optional tells the
            // caller to end.
            return std::optional<App>();
        } else {
            guard = std::move(acquired->guard);
        }
    }

    auto core = std::make_shared<detail::AppCore>(std::move(backend_), std::move(context), std::move(args_));
    for (auto& [type, value] : states_) core->manage(type, std::move(value));
    states_.clear();
    core->invoke = std::move(invoke_);
    core->window_hook = std::move(window_hook_);
    core->setup = std::move(setup_);
    core->autostart = std::move(autostart_);
    if (updater_) core->updater = updater_(core->context().updater, core->context().identity.version);

    if (guard) {
        // Only a weak pointer is captured, because the core owns the guard after `set_guard` and a
        // strong one would form a cycle. It is checked again inside the posted task, since the
        // core can go between posting and running; a handover arriving after that is dropped.
        guard->serve([weak = std::weak_ptr<detail::AppCore>(core), on_second = on_second_](Handover handover) {
            auto self = weak.lock();
            if (!self) return;
            self->post([weak, on_second, handover = std::move(handover)] {
                if (auto core = weak.lock()) on_second(core->handle(), handover.args, handover.cwd);
            });
        });
        core->set_guard(std::move(guard));
    }
    return std::optional<App>(core->handle());
}

}  // namespace tavrel::shell
