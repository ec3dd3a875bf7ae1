#pragma once
// Removing a folder after this process has ended, from a separate process that is never given
// our text to parse. (Starting programs detached: executable_file.hpp.)

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

// Removes `folder` with everything in it after `delay`, from a separate process, so the
// removal happens after this process has ended. The folder reaches the removing command as an
// argument of its own, never as command text. Refuses a path that is not absolute or has a
// "." or ".." component. After it, each of `then_if_empty` (in order) is removed when it is an
// empty folder by then, and stays as it is otherwise.
Status start_deferred_removal(const std::filesystem::path& folder, std::chrono::seconds delay,
                              const std::vector<std::filesystem::path>& then_if_empty = {});

}  // namespace tavrel::platform
