#pragma once
// Starting programs that outlive this process: in a session of their own, with no console
// (standard streams on /dev/null) and none of our descriptors, never through a shell's parsing
// of our text. Nobody waits for them; their ends are reaped in the background.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

// Starts `program` (a path, not looked up) with `args` in the folder `cwd`. Fails with the
// system's text when it cannot be started, a failed exec included.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// Removes `folder` with everything in it after `delay`, from a separate process, so the
// removal happens after this process has ended. The folder reaches the removing command as an
// argument of its own, never as command text. Refuses a path that is not absolute or has a
// "." or ".." component.
Status start_deferred_removal(const std::filesystem::path& folder, std::chrono::seconds delay);

}  // namespace tavrel::platform
