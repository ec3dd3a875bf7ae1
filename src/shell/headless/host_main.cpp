// The headless host's backend: the windowless desktop, driven over standard input and output.

#include <unistd.h>

#include <memory>

#include "shell/backend.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/headless/media_controls.hpp"
#include "shell/headless/stdio_host.hpp"

namespace tavrel::shell {

std::unique_ptr<Backend> create_platform_backend() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    headless::use_media_controls();
    // Lives as long as the process, like the backend it talks for.
    auto* host = new headless::StdioHost(*backend, embedded_assets(), headless::fd_writer(STDOUT_FILENO));
    host->start_reading(STDIN_FILENO);
    return backend;
}

}  // namespace tavrel::shell
