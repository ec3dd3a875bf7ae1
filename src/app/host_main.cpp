// The headless host's backend: the windowless desktop, driven over standard input and output.

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app/simulated_desktop.hpp"
#include "shell/backend.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/headless/media_controls.hpp"
#include "shell/headless/stdio_host.hpp"
#include "shell/headless/system_controls.hpp"
#include "updater/updater.hpp"

namespace tavrel::shell {

namespace {

// Tests point the host at a local update server signed with a key they made; both variables
// or neither. The window program has no such override.
void use_test_update_server() {
    const char* endpoint = std::getenv("TAVREL_HOST_UPDATE_ENDPOINT");
    const char* pubkey = std::getenv("TAVREL_HOST_UPDATER_PUBKEY");
    if (!endpoint || !*endpoint || !pubkey || !*pubkey) return;
    updater::replace_config(UpdaterConfig{{endpoint}, pubkey});
}

}  // namespace

std::unique_ptr<Backend> create_platform_backend() {
    use_test_update_server();
    // The foreground window and the default handler are the scriptable ones here.
    lib::use_simulated_desktop();
    // So is the media session.
    headless::use_media_controls();
    // And the audio output, lock keys, power status and keyboard.
    headless::use_system_controls();
    auto backend = std::make_unique<headless::HeadlessBackend>();
    // Lives as long as the process, like the backend it talks for.
    auto* host = new headless::StdioHost(*backend, embedded_assets(), headless::fd_writer(STDOUT_FILENO));
    host->start_reading(STDIN_FILENO);
    return backend;
}

}  // namespace tavrel::shell
