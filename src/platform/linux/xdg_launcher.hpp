#pragma once
// The default handler of the Linux desktop: xdg-open. Windows settings pages
// ("ms-settings:...") have no counterpart here and fail as a missing handler would.

#include "platform/launcher.hpp"

namespace tavrel::platform {

class XdgLauncher final : public Launcher {
public:
    Status open(std::string_view target) override;
};

}  // namespace tavrel::platform
