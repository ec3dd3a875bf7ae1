#include "shell/headless/controls.hpp"

namespace tavrel::shell::headless {

bool ControlRegistry::add(std::string name, ControlHandler handler) {
    std::lock_guard lock(mutex_);
    return handlers_.try_emplace(std::move(name), std::move(handler)).second;
}

std::optional<Result<Json>> ControlRegistry::run(std::string_view name, const Json& args) const {
    ControlHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(name);
        if (it == handlers_.end()) return std::nullopt;
        handler = it->second;
    }
    return handler(args);
}

ControlRegistry& controls() {
    static ControlRegistry registry;
    return registry;
}

}  // namespace tavrel::shell::headless
