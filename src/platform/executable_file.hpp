#pragma once
// Writing and moving executables in place, with failures as "(os error N)" texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrel::platform {

// Writes `data` to `path`, replacing any file of that name, with the run bits set (0755) and
// flushed to disk before it returns, so a later rename can never expose an empty file.
Status write_executable(const std::filesystem::path& path, std::string_view data);

// Renames, replacing an existing `to`.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes one file.
Status remove_file(const std::filesystem::path& path);

// Flushes a folder's entries (after renames in it); failures are ignored.
void sync_folder(const std::filesystem::path& dir);

// Starts `program` with `args` in `cwd` as a process of its own session, detached from ours:
// standard streams from and to /dev/null, none of our descriptors, not waited for (reaped in
// the background). Fails with the system's text when the program cannot be started.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

}  // namespace tavrel::platform
