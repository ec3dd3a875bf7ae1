/*
 * Looks up window settings by label and decides whether a page may call a built-in command.
 * `allows` walks the capabilities that name the window, skipping local-only ones for non-local
 * requests. Each listed permission id is resolved against the catalogue, and the first permission
 * containing the command grants it. An id missing from the catalogue grants nothing.
 */
#include "shell/context.hpp"

#include <algorithm>

namespace tavrel::shell {

// On duplicate labels the first entry wins; the pointer is into `windows` and lasts only while
// that vector is unchanged.
const WindowConfig* Context::window(std::string_view label) const {
    for (const auto& w : windows)
        if (w.label == label) return &w;
    return nullptr;
}

bool Context::allows(std::string_view window, bool local, std::string_view command) const {
    auto contains = [](const std::vector<std::string>& list, std::string_view item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const auto& capability : capabilities) {
        if (!contains(capability.windows, window)) continue;
        if (capability.local && !local) continue;
        for (const auto& id : capability.permissions) {
            auto permission = std::find_if(permissions.begin(), permissions.end(),
                                           [&](const Permission& p) { return p.id == id; });
            if (permission != permissions.end() && contains(permission->commands, command)) return true;
        }
    }
    return false;
}

}  // namespace tavrel::shell
